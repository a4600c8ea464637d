// The hex dump of a record's payload: the payload's hex text ("0A FF 41") laid out 16 bytes to a
// line with the line's offset and the bytes as characters.

const kBytesPerLine = 16;
// 16 bytes of two digits joined by blanks.
const kHexColumnWidth = 47;

/**
 * One line per 16 bytes: the offset as 4 upper-case hex digits, two blanks, the bytes joined by
 * blanks and padded to 47 characters, two blanks, and the bytes as characters (20–7E as the
 * character, others as "."). A token that is no hex byte (a masked "**") shows as ".".
 */
export function hexDumpLines(hex: string): string[] {
  const bytes = hex.split(/\s+/).filter((t) => t !== "");
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += kBytesPerLine) {
    const chunk = bytes.slice(at, at + kBytesPerLine);
    const offset = at.toString(16).toUpperCase().padStart(4, "0");
    lines.push(`${offset}  ${chunk.join(" ").padEnd(kHexColumnWidth)}  ${chunk.map(byteChar).join("")}`);
  }
  return lines;
}

function byteChar(token: string): string {
  const value = /^[0-9a-fA-F]{1,2}$/.test(token) ? parseInt(token, 16) : NaN;
  return value >= 0x20 && value <= 0x7e ? String.fromCharCode(value) : ".";
}
