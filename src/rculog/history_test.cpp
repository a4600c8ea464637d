// Saving, listing and loading read-outs, and the exports, on files in a folder of the test's own.
#include "rculog/history.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "base/digest.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "rculog/log_frames_testing.h"
#include "rculog/log_parser.h"
#include "rculog/session_export.h"
#include "rcunet/rcunet_testing.h"

namespace {

// A session as a read of `window` in 440-byte blocks from `address` leaves it, the blocks
// numbered in `missing` not received.
RCUSession readSession(const Bytes& window, const std::set<size_t>& missing, uint32_t address = 0x1000) {
  RCUSession s;
  s.ID = newSessionID();
  s.Name = "0407-081509 192.168.1.50";
  s.HostID = s.MAC = "34:D0:B8:12:34:56";
  s.IP = "192.168.1.50";
  s.Kind = "log";
  s.Status = "部分完成";
  s.Address = address;
  s.Requested = int64_t(window.size());
  rcuLogParser parser;
  auto keep = [&](std::vector<RCULogRecord> r) { s.Records->append(std::move(r)); };
  for (size_t at = 0, block = 0; at < window.size(); at += 440, ++block) {
    const size_t n = std::min<size_t>(440, window.size() - at);
    const bool gone = missing.contains(block);
    // Offset is the raw size before this block is added, while Address moves on for missing blocks
    // too. With block 2 missing from 0x1000, blocks 2 and 3 both have Offset 880, but their
    // addresses are 0x1000 + 880 and 0x1000 + 1320.
    s.Segments->push_back({uint32_t(address + at), int64_t(s.Raw->size()), int64_t(n), gone});
    if (gone) {
      // The parser is told the length of the hole, so the offsets of later records include it, as
      // they do when parseRaw reads the file back.
      keep(parser.missing(n));
      continue;
    }
    const ByteView bytes = ByteView(window).subspan(at, n);
    s.Raw->insert(s.Raw->end(), bytes.begin(), bytes.end());
    s.Read += int64_t(n);
    keep(parser.feed(bytes, false));
  }
  // Ends the stream with an empty feed, the same sequence of calls parseRaw makes, so that records
  // from here and from a reload can be compared for equality.
  keep(parser.feed({}, true));
  return s;
}

Bytes stream(size_t frames, uint32_t seed = 1) { return logtesting::sampleStream(frames, seed, true).bytes; }

SystemTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Leaves it to mktime whether daylight saving applies on that day. With 0, the hour in the
  // expected file name would be off by one in zones where it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Gives each test a temporary directory and a history whose settings file does not exist at first,
// so folder() of the history falls back to the same "rcu-logs" path that folder() here returns.
// That directory is not created up front: put() makes it, or save() has to.
class HistoryTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_.path() / "rcu-logs"; }
  // Returns void because the ASSERT macros need it. A failure in here is reported but does not
  // stop the test that called it.
  void put(const std::string& name, std::string_view content) {
    ASSERT_TRUE(makeDirs(folder()).has_value());
    ASSERT_TRUE(writeFile(folder() / name, content).has_value());
  }
  std::string loadError(const std::filesystem::path& path) {
    auto loaded = loadRCUFile(path);
    // A load that succeeds against expectation yields a text that matches none of the expected
    // errors and shows up in the output.
    return loaded ? "(loaded)" : loaded.error().message();
  }

  // Has to stand before history_, whose initializer uses its path.
  TempDir dir_;
  RCUHistory history_{dir_.path() / "485-settings.json", dir_.path() / "rcu-logs"};
};

TEST_F(HistoryTest, FolderComesFromTheSettingsWhenTheyNameOne) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
    std::string want;
  } cases[] = {
      {"no settings file", nullptr, "rcu-logs"},
      {"not JSON", "{", "rcu-logs"},
      {"no SaveDir", R"({"network":{"config":{}}})", "rcu-logs"},
      {"blank SaveDir", R"({"network":{"config":{"SaveDir":" \t "}}})", "rcu-logs"},
      {"SaveDir, names in any case", R"({"Network":{"CONFIG":{"savedir":"/data/logs"}}})", "/data/logs"},
      {"untrimmed text kept", R"({"network":{"config":{"SaveDir":" /data/x "}}})", " /data/x "},
  };
  for (const Case& c : cases) {
    // Clears the settings of the case before, so that a case with nullptr really has no file.
    // Removing a file that is not there is no error.
    std::filesystem::remove(dir_.path() / "485-settings.json");
    if (c.settings != nullptr) {
      ASSERT_TRUE(writeFile(dir_.path() / "485-settings.json", c.settings).has_value());
    }
    // "rcu-logs" in the table stands for the default folder, whose full path is known only at run
    // time.
    const std::filesystem::path want = c.want == "rcu-logs" ? folder() : std::filesystem::path(c.want);
    EXPECT_EQ(history_.folder(), want) << c.name;
  }
}

TEST_F(HistoryTest, SavedReadIsNamedDescribedAndReloadsAsItWas) {
  RCUSession s = readSession(stream(200), {2});
  const SystemTime at = localTime(2025, 4, 7, 8, 15, 9);
  ASSERT_TRUE(history_.save(s, at).has_value());

  const std::string name = "34D0B8123456_192.168.1.50_20250407_081509_" + s.ID + ".dat";
  EXPECT_EQ(s.Path, (folder() / name).string());
  EXPECT_EQ(*readFile(s.Path), std::string(asText(*s.Raw)));
  EXPECT_EQ(s.RawSHA256, sha256Hex(*s.Raw));

  // Parsed with the member order kept, because the order is compared below.
  auto meta = parseOrderedJson(*readFile(s.Path + ".meta.json"));
  ASSERT_TRUE(meta.has_value());
  std::vector<std::string> members;
  for (const auto& [key, value] : meta->items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"ID", "Name", "HostID", "IP", "MAC", "Kind", "Status", "Error", "Path",
                                               "Address", "Requested", "Read", "Records", "Segments", "RawSHA256"}));
  // The records are not stored in the description; a reload works them out from the raw bytes.
  EXPECT_TRUE(meta->at("Records").is_null());
  EXPECT_EQ(meta->at("Path"), s.Path);
  EXPECT_EQ(meta->at("RawSHA256"), s.RawSHA256);
  // Block 2 begins at 2 * 440 = 880. Both blocks before it were received, so its Offset is 880 as
  // well.
  EXPECT_EQ(meta->at("Segments").at(2), (OrderedJson{{"Address", 0x1000 + 880}, {"Offset", 880}, {"Length", 440},
                                                     {"Missing", true}}));

  auto listed = history_.list();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().MAC, "34D0B8123456");
  EXPECT_EQ(listed->front().Size, int64_t(s.Raw->size()));
  auto back = history_.loadListed(s.Path);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back->Segments, *s.Segments);
  EXPECT_EQ(*back->Records, *s.Records);  // frame offsets included, the missing block counted
  // Offsets run over received and missing bytes alike, so with 440 bytes missing the last record
  // starts beyond the size of the raw data that holds it.
  EXPECT_GT((*back->Records)[back->Records->size() - 1].Offset, int64_t(s.Raw->size()));
  EXPECT_EQ(back->Address, s.Address);
  EXPECT_EQ(back->IP, s.IP);
  EXPECT_EQ(back->Read, int64_t(s.Raw->size()));
  // Status comes from the load, and HostID stays empty although the description has one.
  EXPECT_EQ(back->Status, "已导入");
  EXPECT_EQ(back->HostID, "");

  RCUSession unknown = readSession(stream(5), {});
  unknown.MAC = "";
  ASSERT_TRUE(history_.save(unknown, at).has_value());
  EXPECT_TRUE(std::filesystem::path(unknown.Path).filename().string().starts_with("UNKNOWN_192.168.1.50_"));
}

TEST(SessionJson, TextWrittenStraightIsTheJsonValuesText) {
  // Unsaved (no digest member) and saved, with records, a missing block, and texts to escape.
  RCUSession s = readSession(stream(120), {1});
  s.Error = "部分完成：\"<读取>\" & more";
  RCUSession saved = s;
  saved.Path = "/tmp/a\\b.dat";
  saved.RawSHA256 = sha256Hex(*s.Raw);
  RCUSession empty;
  for (const RCUSession* session : {&s, &saved, &empty}) {
    // Starting with "[" shows that the function appends to the text it is given and does not
    // replace it.
    std::string text = "[";
    appendSessionJson(text, *session);
    EXPECT_EQ(text, "[" + toJson(Json(*session))) << session->Path;
  }
}

// The final event's arguments come in pieces, records kept as frame places, and join to the
// session's JSON text; each reader writes all of it from the start.
TEST(SessionJson, EventArgumentsArePiecesOfTheSessionsText) {
  RCUSession s = readSession(stream(1300), {2});  // more records than one piece holds
  RCUSession framed = s;
  // A new list is put in place because the copied session may share its list with s; appending to
  // that one would change s too.
  framed.Records = std::make_shared<RCULogRecords>();
  std::vector<LogFrame> frames;
  // The hole is ignored here and the raw bytes are parsed as one stream. That does no harm, as the
  // expected text is made from the same records.
  rcuLogParser().feedFrames(*s.Raw, true, frames);
  framed.Records->appendFrames(s.Raw, frames);
  const std::string want = "[" + toJson(Json(framed)) + "]";

  auto args = sessionEventArgs(framed);
  framed.Records = std::make_shared<RCULogRecords>();  // the source keeps the list it was given
  // Two readers advance in turn, so a position shared between them would lose pieces from both
  // texts.
  auto one = args->read(), two = args->read();
  std::string a, b;
  size_t pieces = 0;
  for (bool more = true; more; ++pieces) {
    const size_t at = a.size();
    more = one->next(a);
    const std::string piece = a.substr(at);
    // Repairing the piece changes nothing, which means that no multi-byte character is cut at a
    // piece's edge.
    EXPECT_EQ(toValidUtf8(asBytes(piece)), piece) << "piece " << pieces;
    (void)two->next(b);
  }
  // Makes sure the sample is long enough for the joins between pieces to be tested at all.
  EXPECT_GT(pieces, 3u);
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
  EXPECT_EQ(readAll(*sessionEventArgs(RCUSession{})), "[" + toJson(Json(RCUSession{})) + "]");
}

TEST_F(HistoryTest, AChangedByteFailsTheDigestCheck) {
  RCUSession s = readSession(stream(50), {});
  ASSERT_TRUE(history_.save(s).has_value());
  std::string raw = *readFile(s.Path);
  // Flips one bit and keeps the length, so the segments still cover the data exactly and the
  // digest alone can tell the difference.
  raw[100] = char(raw[100] ^ 1);
  ASSERT_TRUE(writeFile(s.Path, raw).has_value());
  auto back = history_.loadListed(s.Path);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message(), "历史原始数据与分段信息不匹配");
}

TEST_F(HistoryTest, ARawFileWithoutDescriptionIsOneStream) {
  const Bytes bytes = stream(80);
  put("plain.bin", asText(bytes));
  auto s = loadRCUFile(folder() / "plain.bin");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->Kind, "log");
  EXPECT_EQ(s->Address, 0u);
  EXPECT_TRUE(s->Segments->empty());
  // The expected records come from a single feed of all bytes, which is how a file without
  // segments is parsed.
  EXPECT_EQ(s->Records->decoded(), rcuLogParser().feed(bytes, true));
  EXPECT_EQ(s->Records->size(), 80u);
  EXPECT_EQ(s->Name, "plain.bin");
  EXPECT_EQ(s->Requested, int64_t(bytes.size()));
}

TEST_F(HistoryTest, AFileOverSixtyFourMiBIsRefused) {
  put("big.bin", "");
  // Grows the empty file to 70,000,000 bytes, above the limit of 67,108,864, without the test
  // having to build that content.
  std::filesystem::resize_file(folder() / "big.bin", 70'000'000);
  EXPECT_EQ(loadError(folder() / "big.bin"), "文件超过 64 MiB");
}

TEST_F(HistoryTest, DescriptionsThatDoNotFitTheRawDataAreRefused) {
  const std::string raw(1000, 'x');
  // The kind "sram" keeps the 1000 filler bytes away from the log parser, so the outcome depends
  // on the description alone.
  auto describe = [](const std::string& segments) { return R"({"Kind":"sram","Segments":)" + segments + "}"; };
  struct Case {
    const char* name;
    std::string description;
    std::string want;
  } cases[] = {
      {"not JSON", "{", "历史分段信息损坏："},
      {"segment not an object", describe("[1]"), "历史分段信息损坏："},
      {"offset out of order", describe(R"([{"Offset":0,"Length":500},{"Offset":400,"Length":500}])"),
       "历史文件分段信息无效"},
      {"empty segment", describe(R"([{"Offset":0,"Length":0}])"), "历史文件分段信息无效"},
      {"over 64 MiB in all", describe(R"([{"Offset":0,"Length":67108864,"Missing":true},{"Offset":0,"Length":1000}])"),
       "历史文件分段信息无效"},
      {"beyond the raw data", describe(R"([{"Offset":0,"Length":1001}])"), "历史文件分段超出原始数据"},
      {"raw data not covered", describe(R"([{"Offset":0,"Length":999}])"), "历史文件分段与原始数据长度不一致"},
      {"digest of other bytes", R"({"RawSHA256":"00"})", "历史原始数据与分段信息不匹配"},
  };
  for (const Case& c : cases) {
    put("x.dat", raw);
    put("x.dat.meta.json", c.description);
    // Compared by its beginning, since for broken JSON the reader's own message follows.
    EXPECT_TRUE(loadError(folder() / "x.dat").starts_with(c.want)) << c.name << ": " << loadError(folder() / "x.dat");
  }
  // The accepted counterpart: the missing 440 bytes leave the position at 0, so the next segment
  // also has Offset 0 and its 1000 bytes cover the raw data.
  put("x.dat.meta.json", describe(R"([{"Address":4096,"Offset":0,"Length":440,"Missing":true},{"Offset":0,"Length":1000}])"));
  auto sram = loadRCUFile(folder() / "x.dat");
  ASSERT_TRUE(sram.has_value()) << sram.error().message();
  EXPECT_EQ(sram->Kind, "sram");
  EXPECT_TRUE(sram->Records->empty());

  std::filesystem::remove(folder() / "x.dat.meta.json");
  // A directory in the description's place gives a read error other than "not found", which must
  // not be taken for a file without description.
  std::filesystem::create_directory(folder() / "x.dat.meta.json");  // exists, cannot be read
  EXPECT_TRUE(loadError(folder() / "x.dat").starts_with("无法读取历史分段信息：")) << loadError(folder() / "x.dat");
}

TEST_F(HistoryTest, ListKeepsDataFilesOfTheFolderOnly) {
  for (const char* name : {"b_1.dat", "a_2.bin", "X.DAT", "c.json", "notes.txt", "b_1.dat.meta.json", "noext"}) {
    put(name, "data");
  }
  // A folder with a data file's extension, to be left out by its type and not by its name.
  std::filesystem::create_directory(folder() / "sub.dat");
  // Lands beside the history folder, where the link made next points.
  put("../outside.dat", "secret");
  std::filesystem::create_symlink(dir_.path() / "outside.dat", folder() / "link.dat");

  auto listed = history_.list();
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& f : *listed) names.push_back(f.Name + "|" + f.MAC);
  // "X" sorts before "a" because names compare by bytes. Names without "_" appear whole as their
  // MAC part.
  EXPECT_EQ(names, (std::vector<std::string>{"X.DAT|X.DAT", "a_2.bin|a", "b_1.dat|b", "c.json|c.json"}));
  EXPECT_EQ(listed->front().Path, (folder() / "X.DAT").string());

  // Real files named in ways that must fail: through "..", by a path outside, through a link
  // leading out, and a listed file by its bare name instead of its full Path.
  for (const std::string& path : {(folder() / ".." / "outside.dat").string(), (dir_.path() / "outside.dat").string(),
                                  (folder() / "link.dat").string(), std::string("b_1.dat")}) {
    auto refused = history_.loadListed(path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().message(), "历史文件不存在") << path;
  }

  std::filesystem::remove_all(folder());
  EXPECT_TRUE(history_.list()->empty());
}

TEST_F(HistoryTest, AllFilesOfOneHostMergeInNameOrder) {
  const RCUSession first = readSession(stream(10, 1), {});
  const RCUSession second = readSession(stream(12, 2), {});
  // Written before the earlier read, so that the expected order comes from the names and not from
  // the order of creation.
  put("34D0B8123456_192.168.1.50_20250408_000000_2.dat", asText(*second.Raw));
  put("34D0B8123456_192.168.1.50_20250407_000000_1.dat", asText(*first.Raw));
  put("AABBCCDDEEFF_192.168.1.51_20250407_000000_3.dat", asText(*readSession(stream(7, 3), {}).Raw));
  // Begins with the wanted MAC but has one character more, so a prefix comparison would wrongly
  // let it in.
  put("34D0B8123456X_192.168.1.50_20250407_000000_4.dat", asText(*readSession(stream(9, 4), {}).Raw));

  // Small letters and colons, unlike the file names, to exercise the conversion on the way in.
  auto merged = history_.loadAll("34:d0:b8:12:34:56");
  ASSERT_TRUE(merged.has_value()) << merged.error().message();
  EXPECT_EQ(merged->Name, "全部历史文件");
  EXPECT_EQ(merged->MAC, "34D0B8123456");
  EXPECT_EQ(merged->Status, "已导入");
  EXPECT_TRUE(merged->Raw->empty());
  std::vector<RCULogRecord> want = first.Records->decoded();
  for (const RCULogRecord& r : second.Records->decoded()) want.push_back(r);
  EXPECT_EQ(merged->Records->decoded(), want);

  // An empty MAC takes all four files, 38 records.
  EXPECT_EQ(history_.loadAll("")->Records->size(), 10u + 12u + 7u + 9u);

  // Sorts after the two good files of this host, so the whole call fails even though those load.
  put("34D0B8123456_192.168.1.50_20250409_000000_5.dat", "x");
  put("34D0B8123456_192.168.1.50_20250409_000000_5.dat.meta.json", "{");
  auto broken = history_.loadAll("34D0B8123456");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with("历史分段信息损坏："));
}

TEST_F(HistoryTest, JsonExportReadsBackWithGapsWorkedOutAgain) {
  RCUSession s = readSession(stream(40), {1});
  // The extension in capitals must still select the JSON reader; as raw bytes the export would
  // leave Raw filled.
  ASSERT_TRUE(writeFile(folder().parent_path() / "r.JSON", recordsJson(*s.Records)).has_value());
  auto back = loadRCUFile(folder().parent_path() / "r.JSON");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back->Records, *s.Records);
  EXPECT_TRUE(back->Raw->empty());
  EXPECT_EQ(back->Read, 0);

  // sn 5, 7, 8 with no flags in the file: the 7 gets one; a flag in the file stays.
  const std::string text = R"([{"sn":5},{"SN":7},{"sn":8,"sn_gap":true},{"sn":9}])";
  ASSERT_TRUE(writeFile(dir_.path() / "gaps.json", text).has_value());
  auto gaps = loadRCUFile(dir_.path() / "gaps.json");
  ASSERT_TRUE(gaps.has_value()) << gaps.error().message();
  std::vector<bool> flags;
  for (const auto& r : gaps->Records->decoded()) flags.push_back(r.Gap);
  // The last record follows 8 directly and has no flag in the file, so it gets none; the first has
  // no predecessor to differ from.
  EXPECT_EQ(flags, (std::vector<bool>{false, true, true, false}));

  // A single record outside an array is refused, even though it would do as an item of one.
  ASSERT_TRUE(writeFile(dir_.path() / "bad.json", R"({"sn":1})").has_value());
  EXPECT_FALSE(loadRCUFile(dir_.path() / "bad.json").has_value());
}

TEST_F(HistoryTest, CsvExportReadsBackWithPythonsCsvModule) {
  // An independent CSV reader checks the quoting; without python3 the test is skipped, not failed.
  if (std::system("python3 -c 'import csv' 2>/dev/null") != 0) GTEST_SKIP() << "python3 not available";
  RCUSession s = readSession(stream(60), {});
  const std::filesystem::path csv = dir_.path() / "r.csv";
  ASSERT_TRUE(writeRecordsCsv(csv, *s.Records).has_value());
  const std::string file = *readFile(csv);
  EXPECT_TRUE(file.starts_with("\xEF\xBB\xBF" "SN,时间,主类型,子事件,详情摘要,原始载荷(Hex)\n"));

  const std::filesystem::path out = dir_.path() / "r.json";
  // The program stands in single quotes for the shell and therefore uses double quotes inside.
  // utf-8-sig drops the byte order mark, and newline="" leaves line ends to the csv module.
  const std::string command = "python3 -c 'import csv, json, sys; "
                              "rows = list(csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\"))); "
                              "json.dump(rows, open(sys.argv[2], \"w\"))' '" + csv.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto rows = parseJson(*readFile(out));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), s.Records->size() + 1);
  bool quoted = false;
  for (size_t i = 0; i < s.Records->size(); ++i) {
    const RCULogRecord& r = (*s.Records)[i];
    // Row 0 is the header, hence i + 1. The csv module returns each field as text, so SN is
    // compared as a string.
    EXPECT_EQ(rows->at(i + 1), Json::array({std::to_string(r.SN), r.Timestamp(), r.TypeName(), r.SubName(), r.Text(),
                                             r.Raw()}));
    quoted = quoted || r.Text().find(',') != std::string_view::npos;
  }
  // Guards the sample: without a comma in some text, the comparison above would say nothing about
  // quoted commas.
  EXPECT_TRUE(quoted) << "the sample has detail texts with commas";
}

TEST_F(HistoryTest, HexViewFollowsTheBlocksAndTheirAddresses) {
  RCUSession s;
  s.Address = 0x1000;
  s.Raw = std::make_shared<Bytes>();
  // The first 20 bytes are the letters A to T, the others the values 20 to 39 (0x14 to 0x27), so
  // the second half shows both dots for control characters and printable ones from 0x20 on.
  for (int i = 0; i < 40; ++i) s.Raw->push_back(uint8_t(i < 20 ? 'A' + i : i));
  // 20 bytes at 0x1000, 20 missing at 0x1014, 20 at 0x1028.
  *s.Segments = {{0x1000, 0, 20, false}, {0x1014, 20, 20, true}, {0x1028, 20, 20, false}};
  auto view = hexView(s, 0, 40);
  ASSERT_TRUE(view.has_value());
  // A row ends where its block ends, after 4 bytes at 0x1010, and the next starts at 0x1028; the
  // missing block has no row.
  EXPECT_EQ(*view,
            "00001000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP\n"
            "00001010  51 52 53 54                                      QRST\n"
            "00001028  14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23  ............ !\"#\n"
            "00001038  24 25 26 27                                      $%&'\n");
  // Offset 18 counts raw bytes: two are left in the first block at 0x1000 + 18 = 0x1012, and the
  // other two come from 0x1028. Rows start at the requested byte, not at a multiple of 16.
  EXPECT_EQ(*hexView(s, 18, 4), "00001012  53 54                                            ST\n"
                                 "00001028  14 15                                            ..\n");
  EXPECT_EQ(*hexView(s, 40, 1), "");
  s.Segments->clear();
  // Without segments the address is the session's plus the offset, 0x1000 + 32 = 0x1020. A length
  // reaching past the end is cut, not refused.
  EXPECT_EQ(hexView(s, 32, 100)->substr(0, 10), "00001020  ");
  // Offset 41 lies one past the end and fails, while 40, the end itself, gave an empty text above.
  for (auto [offset, length] : {std::pair{-1, 1}, {41, 1}, {0, 0}, {0, 65537}}) {
    EXPECT_EQ(hexView(s, offset, length).error().message(), "查看范围无效") << offset << " " << length;
  }
}

}  // namespace
