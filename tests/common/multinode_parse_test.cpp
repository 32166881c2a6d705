// Parsing the complex descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "multinode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Sized once and filled in place: an insert into the two-byte vector trips a false
// -Warray-bounds of GCC 12 at -O3.
Bytes rec(unsigned char type, const Bytes& value) {
  Bytes r(value.size() + 2);
  r[0] = type;
  r[1] = static_cast<unsigned char>(value.size());
  std::copy(value.begin(), value.end(), r.begin() + 2);
  return r;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
Bytes uuid(int len = 16) {
  Bytes u;
  for (int i = 0; i < len; ++i) u.push_back(static_cast<unsigned char>(0xA0 + i));
  return u;
}
Bytes node(unsigned char logical, unsigned char partition, const Bytes& extra = {}) {
  return rec(0xF0,
             cat({rec(0x80, uuid()), rec(0x81, {'S', 'N', '0', '0', '0', '0', '0', '1'}),
                  rec(0x82, {0x12, 0x34}), rec(0x83, {7}), rec(0x84, {1}), rec(0x85, {logical}),
                  rec(0x86, {partition}), rec(0x87, {2}), rec(0x88, {0x40}), extra}));
}

struct Parsed {
  int rc;
  complex_data cd{};
  ~Parsed() { std::free(cd.node_list); }
};

void parse(const Bytes& d, Parsed* p) {
  p->rc = parse_complex_descriptor(d.data(), static_cast<int>(d.size()), &p->cd);
}

TEST(ComplexDescriptor, ParsesAllFieldsAndPassesOverOtherRecords) {
  const Bytes d = cat({rec(0x01, {'O', 'R', 'V', 'C'}), rec(0x44, {9, 9, 9}),
                       rec(0x02, {0x01, 0x02}), rec(0x03, {2}), rec(0x00, {}),
                       node(0, 1, rec(0x99, {1, 2, 3, 4})), rec(0xF1, {0xF0, 0x00}), node(1, 1)});
  Parsed p;
  parse(d, &p);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(Bytes(p.cd.signature, p.cd.signature + 4), (Bytes{'O', 'R', 'V', 'C'}));
  EXPECT_EQ(Bytes(p.cd.complex_id, p.cd.complex_id + 2), (Bytes{0x01, 0x02}));
  ASSERT_EQ(p.cd.complex_node_count, 2);
  ASSERT_NE(p.cd.node_list, nullptr);
  const node_entry& n0 = p.cd.node_list[0];
  EXPECT_EQ(Bytes(n0.uuid, n0.uuid + 16), uuid());
  EXPECT_EQ(std::string(n0.serial, 8), "SN000001");
  EXPECT_EQ(n0.uuid_checksum[0], 0x12);
  EXPECT_EQ(n0.uuid_checksum[1], 0x34);
  EXPECT_EQ(n0.type, 7);
  EXPECT_EQ(n0.power_state, 1);
  EXPECT_EQ(n0.logical_id, 0);
  EXPECT_EQ(n0.partition_id, 1);
  EXPECT_EQ(n0.partition_count, 2);
  EXPECT_EQ(n0.partition_flags, 0x40);
  EXPECT_EQ(n0.is_standalone, 0);
  EXPECT_STREQ(n0.dev_path, "");
  EXPECT_EQ(p.cd.node_list[1].logical_id, 1);
  EXPECT_EQ(num_nodes_in_partition(&p.cd, 1), 2);
  EXPECT_EQ(num_nodes_in_partition(&p.cd, 0), 0);
}

TEST(ComplexDescriptor, FewerNodeRecordsThanTheCountLeaveZeroEntries) {
  const Bytes d = cat({rec(0x03, {3}), node(0, 0)});
  Parsed p;
  parse(d, &p);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.cd.node_list[2].logical_id, 0);
  EXPECT_EQ(p.cd.node_list[2].uuid[0], 0);
  EXPECT_EQ(num_nodes_in_partition(&p.cd, 0), 3);
}

TEST(ComplexDescriptor, MalformedDescriptorsFail) {
  const Bytes count2 = rec(0x03, {2});
  struct Case {
    const char* what;
    Bytes d;
  } cases[] = {
      {"node count 0", cat({rec(0x03, {0})})},
      {"uuid of 15 bytes", cat({count2, rec(0xF0, rec(0x80, uuid(15)))})},
      {"serial of 9 bytes", cat({count2, rec(0xF0, rec(0x81, Bytes(9, 'x')))})},
      {"logical id of 2 bytes", cat({count2, rec(0xF0, rec(0x85, {0, 0}))})},
      {"signature of 3 bytes", cat({rec(0x01, {1, 2, 3}), count2})},
      {"complex id of 1 byte", cat({rec(0x02, {1}), count2})},
      {"count of 2 bytes", cat({rec(0x03, {1, 0})})},
      {"node before the count", cat({node(0, 0), count2})},
      {"more nodes than counted", cat({rec(0x03, {1}), node(0, 0), node(1, 0)})},
      {"second node count", cat({count2, node(0, 0), rec(0x03, {1}), node(1, 0)})},
      {"record runs past the end", cat({count2, Bytes{0x44, 5, 1, 2}})},
      {"header cut short", cat({count2, Bytes{0x44}})},
      {"sub-record runs past its record", cat({count2, Bytes{0xF0, 3, 0x85, 2, 0}})},
      {"sub-record header cut short", cat({count2, Bytes{0xF0, 1, 0x85}})},
      {"node cut short",
       [&] {
         Bytes d = cat({count2, node(0, 0)});
         d.pop_back();
         return d;
       }()},
      {"no node count at all", cat({rec(0x01, {1, 2, 3, 4}), rec(0x02, {1, 2})})},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parsed p;
    parse(c.d, &p);
    EXPECT_EQ(p.rc, -1);
  }
}

TEST(ComplexDescriptor, FailedParseKeepsTheListForCleanUp) {
  multinode_info info{};
  const Bytes d = cat({rec(0x03, {2}), rec(0xF0, rec(0x80, uuid(15)))});
  EXPECT_EQ(parse_complex_descriptor(d.data(), static_cast<int>(d.size()), &info.parsed_complex),
            -1);
  EXPECT_NE(info.parsed_complex.node_list, nullptr);
  clean_parsed_complex(&info);
  EXPECT_EQ(info.parsed_complex.node_list, nullptr);
  clean_parsed_complex(&info);  // twice is harmless
}

}  // namespace
