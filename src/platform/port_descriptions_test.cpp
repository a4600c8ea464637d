/*
 * Runs portDescriptionEntry over a table of friendly names that covers case, trimming, non-ASCII
 * text, repeated COM names and names that must give no entry.
 */
#include "platform/port_descriptions.h"

#include <gtest/gtest.h>

namespace {

TEST(PortDescriptionEntry, KeyIsTheParenthesisedComNameAndTheRestIsTheDescription) {
  struct Case {
    const char* friendlyName;
    const char* key;  // nullptr: no entry
    const char* description;
  } cases[] = {
      {"USB-SERIAL CH340 (COM3)", "COM3", "USB-SERIAL CH340"},
      {"Silicon Labs CP210x USB to UART Bridge (com12)", "COM12", "Silicon Labs CP210x USB to UART Bridge"},
      {"  通信端口 (COM1)  ", "COM1", "通信端口"},
      {"(COM4) Bluetooth link (COM4)", "COM4", "Bluetooth link (COM4)"},  // the first occurrence only
      {"Prolific (COM5) adapter", "COM5", "Prolific  adapter"},           // inner blanks stay
      {"(COM7)", "COM7", ""},
      {"Printer port (LPT1)", nullptr, nullptr},
      {"Modem COM2", nullptr, nullptr},
      {"Odd (COM) name", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.friendlyName);
    auto entry = portDescriptionEntry(c.friendlyName);
    // Rows without a key end here, so their null strings are never compared with an entry.
    if (c.key == nullptr) {
      EXPECT_FALSE(entry);
      continue;
    }
    // Ends the test on a missing entry, since the next lines dereference it.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->first, c.key);
    EXPECT_EQ(entry->second, c.description);
  }
}

}  // namespace
