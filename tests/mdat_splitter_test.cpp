#include "mdat_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d88_builder.h"
#include "test_support.h"

namespace mektarn {
namespace {

using fixture::Bytes;
using fixture::MdatData;
using testing::CaseName;

// Fifteen short well-formed records after the given first one, so that a
// case can shape record 1 or record 16 and still yield sixteen records.
std::vector<Bytes> WithFirst(Bytes first) {
  std::vector<Bytes> records{std::move(first)};
  for (int k = 2; k <= 15; ++k) records.push_back({0x06, 0x10, 0xFE});
  records.push_back({0x06, 0x20, 0xBC, 0xFF});
  return records;
}
std::vector<Bytes> WithLast(Bytes last) {
  std::vector<Bytes> records = WithFirst({0x01, 0xFE});
  records.back() = std::move(last);
  return records;
}
Bytes Filled(std::size_t n, Bytes tail) {
  Bytes record(n, 0x33);
  record.insert(record.end(), tail.begin(), tail.end());
  return record;
}

struct SplitCase {
  const char* name;
  Bytes data;  // the 9472 bytes of MDAT data
  std::vector<std::size_t> sizes;  // of the records found, end byte included
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

std::vector<std::size_t> Sizes(const std::vector<Bytes>& records) {
  std::vector<std::size_t> sizes;
  for (const Bytes& r : records) sizes.push_back(r.size());
  return sizes;
}
// What the records were built to be: sixteen sizes where record 1 is n long.
std::vector<std::size_t> FirstIs(std::size_t n) { return Sizes(WithFirst(Bytes(n))); }
std::vector<std::size_t> LastIs(std::size_t n) { return Sizes(WithLast(Bytes(n))); }

INSTANTIATE_TEST_SUITE_P(
    Mdat, SplitTest,
    ::testing::Values(
        SplitCase{"Sample", fixture::SampleMdatData(), Sizes(fixture::SampleRecords())},
        SplitCase{"FeThen06", MdatData(WithFirst({0x01, 0x02, 0xFE})), FirstIs(3)},
        SplitCase{"FfThen06", MdatData(WithFirst({0x01, 0x02, 0xFF})), FirstIs(3)},
        SplitCase{"FeFfNotFollowedBy06AreContent",
                  MdatData(WithFirst({0xFE, 0x07, 0xFF, 0xFE, 0x05, 0xFF, 0xFE})), FirstIs(7)},
        SplitCase{"06WithoutFeFfIsContent", MdatData(WithFirst({0x06, 0x06, 0xFD, 0x06, 0xFE})),
                  FirstIs(5)},
        SplitCase{"FirstRecordIsItsEndByte", MdatData(WithFirst({0xFE})), FirstIs(1)},
        SplitCase{"BcFfIsContentBeforeTheLastRecord",
                  MdatData(WithFirst({0xBC, 0xFF, 0x01, 0xFE})), FirstIs(4)},
        // The last record ends at BC FF whatever follows, even 06.
        SplitCase{"BcFfEndsTheLastRecord", MdatData(WithLast({0x06, 0x01, 0xBC, 0xFF, 0x44})),
                  LastIs(4)},
        SplitCase{"FeThen06StillEndsTheLastRecord", MdatData(WithLast({0x06, 0x01, 0xFE, 0x06})),
                  LastIs(3)},
        SplitCase{"FfBeforeBcIsNotAnEnd",
                  MdatData(WithLast({0x06, 0xFF, 0xBC, 0x01, 0xBC, 0xFF})), LastIs(6)},
        SplitCase{"RecordOfExactlyASlot", MdatData(WithFirst(Filled(5352, {0xFE}))),
                  FirstIs(5353)},
        SplitCase{"RecordLongerThanASlot", MdatData(WithFirst(Filled(6000, {0xFF}))),
                  FirstIs(6001)},
        SplitCase{"LastRecordEndsInTheFinalBytes",
                  [] {
                    Bytes data = MdatData(WithLast({0x06}));
                    data[9470] = 0xBC;
                    data[9471] = 0xFF;
                    return data;
                  }(),
                  LastIs(9472 - 32 - 2 - 14 * 3)},
        // Past the data the look-ahead sees 0, never 06.
        SplitCase{"EndByteAsTheFinalByteNeedsA06",
                  [] {
                    Bytes data(9472, 0x11);
                    data[9471] = 0xFE;
                    return data;
                  }(),
                  {}},
        SplitCase{"Blank", Bytes(9472, 0), {}},
        SplitCase{"RunsOutAfterTwoRecords",
                  [] {
                    Bytes data(9472, 0x11);
                    data[40] = 0xFE;
                    data[41] = 0x06;
                    data[50] = 0xFF;
                    data[51] = 0x06;
                    return data;
                  }(),
                  {9, 10}}),
    CaseName<::testing::TestParamInfo<SplitCase>>);

TEST_P(SplitTest, CutsAtEndMarkers) {
  const SplitCase& t = GetParam();
  ASSERT_EQ(t.data.size(), 9472u);
  const std::vector<MdatRecord> records = SplitMdatRecords(t.data.data(), t.data.size());
  std::vector<std::size_t> sizes;
  std::size_t next = 32;
  for (const MdatRecord& r : records) {
    // Records follow each other with nothing left out between them.
    EXPECT_EQ(r.begin, next);
    next = r.begin + r.size;
    sizes.push_back(r.size);
  }
  EXPECT_EQ(sizes, t.sizes);
}

}  // namespace
}  // namespace mektarn
