#include "mdat_splitter.h"

namespace mektarn {

std::vector<MdatRecord> SplitMdatRecords(const std::uint8_t* data,
                                         std::size_t size) {
  std::vector<MdatRecord> records;
  std::size_t cursor = kMdatHeaderSize;
  for (int k = 1; k <= kMdatRecordCount; ++k) {
    const std::size_t begin = cursor;
    for (;; ++cursor) {
      if (cursor >= size) return records;
      const std::uint8_t b = data[cursor];
      // Past the data the look-ahead sees 0, as the byte after the data in
      // the tool's buffer has always been.
      const std::uint8_t next = cursor + 1 < size ? data[cursor + 1] : 0;
      // FE or FF followed by 06 ends any record; the 06 opens the next one.
      // The last record of the set ends with BC FF instead, with nothing
      // after it that can be relied on.
      if ((b >= 0xFE && next == 0x06) ||
          (k == kMdatRecordCount && b == 0xFF && data[cursor - 1] == 0xBC)) {
        break;
      }
    }
    ++cursor;
    records.push_back({begin, cursor - begin});
  }
  return records;
}

}  // namespace mektarn
