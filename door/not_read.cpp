// The signatures, all at fixed offsets from the start of the file:
//   FDX (X1, PC-98 and X68000 emulators)  0x00 "FDX", a version byte
//   DIM (X68000, DIFC.X)                  0xAB "DIFC HEADER"
//   IPF (preservation captures)           0x00 "CAPS"
//   WOZ (Apple II)                        0x00 "WOZ1" or "WOZ2", FF 0A 0D 0A
//   STX (Atari ST, Pasti)                 0x00 "RSY" and a NUL
//   MSA (Atari ST)                        0x00 0E 0F; big-endian words:
//                                         sectors a track, sides - 1,
//                                         first track, last track
//   DSK (Amstrad CPC)                     0x00 "MV - CPC"
//   extended DSK (Amstrad CPC)            0x00 "EXTENDED CPC DSK File"
//   86F (86Box)                           0x00 "86BF"
//   PCE PRI and PSI                       0x00 "PRI " or "PSI ", then the
//                                         big-endian size of that first
//                                         chunk, a few bytes (its version)
//   TransCopy                             0x00 5A A5; 0x100 the disk type
//                                         (2 to 8, 0x0C or 0xFF), 0x101
//                                         and 0x102 the first and last
//                                         cylinder, 0x103 the sides (1, 2)
#include "not_read.h"

#include <cstring>

namespace mektarn {
namespace {

bool Has(const std::uint8_t* head, std::size_t n, std::size_t at, const char* text,
         std::size_t length) {
  return n >= at + length && std::memcmp(head + at, text, length) == 0;
}

std::uint32_t Be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }

// Two bytes of signature are little to go on: the fields after them must
// hold what an Atari ST disk has.
bool IsMsa(const std::uint8_t* head, std::size_t n) {
  if (!Has(head, n, 0, "\x0E\x0F", 2) || n < 10) return false;
  const std::uint32_t sectors = Be16(head + 2), sides = Be16(head + 4);
  const std::uint32_t first = Be16(head + 6), last = Be16(head + 8);
  return sectors >= 1 && sectors <= 64 && sides <= 1 && first <= last && last < 256;
}

// The two bytes are all TransCopy has of a signature: its disk type and
// cylinders must agree too.
bool IsTransCopy(const std::uint8_t* head, std::size_t n) {
  if (!Has(head, n, 0, "\x5A\xA5", 2) || n < 0x104) return false;
  const std::uint8_t type = head[0x100];
  const bool known = (type >= 0x02 && type <= 0x08) || type == 0x0C || type == 0xFF;
  return known && head[0x101] <= head[0x102] && (head[0x103] == 1 || head[0x103] == 2);
}

}  // namespace

std::string NotReadFormat(const std::uint8_t* head, std::size_t n) {
  // A D88 disk may be named "FDX": its name ends with a NUL, never with a
  // version byte.
  if (Has(head, n, 0, "FDX", 3) && n > 3 && head[3] >= 1 && head[3] < 0x20) return "an FDX image";
  if (Has(head, n, 0xAB, "DIFC HEADER", 11)) return "an X68000 DIM image";
  if (Has(head, n, 0, "CAPS", 4)) return "an IPF image";
  if ((Has(head, n, 0, "WOZ1", 4) || Has(head, n, 0, "WOZ2", 4)) && Has(head, n, 4, "\xFF\n\r\n", 4)) {
    return "a WOZ image";
  }
  if (Has(head, n, 0, "RSY\0", 4)) return "an STX image";
  if (IsMsa(head, n)) return "an MSA image";
  if (Has(head, n, 0, "EXTENDED CPC DSK File", 21)) return "an extended CPC DSK image";
  if (Has(head, n, 0, "MV - CPC", 8)) return "a CPC DSK image";
  if (Has(head, n, 0, "86BF", 4)) return "an 86F image";
  if (Has(head, n, 0, "PRI \0\0\0", 7)) return "a PCE PRI image";
  if (Has(head, n, 0, "PSI \0\0\0", 7)) return "a PCE PSI image";
  if (IsTransCopy(head, n)) return "a TransCopy image";
  return "";
}

std::string NotReadLine(const std::string& format) {
  return "it is " + format + ", which mektarn does not read";
}

}  // namespace mektarn
