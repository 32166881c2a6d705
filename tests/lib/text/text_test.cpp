#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Trim, DropsOnlyTheNamedBlanksAtEachEnd) {
  struct Case {
    std::string_view in, blanks, both, front, back;
  };
  const Case cases[] = {
      {"  a b \t", " \t", "a b", "a b \t", "  a b"},
      {"\r\n a \n", " \t", "\r\n a \n", "\r\n a \n", "\r\n a \n"},
      {"\r\n a \n", txt::kSpace, "a", "a \n", "\r\n a"},
      {" \t ", " \t", "", "", ""},
      {"", " ", "", "", ""},
      {"\va\f", txt::kSpace, "a", "a\f", "\va"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(txt::trim(c.in, c.blanks), c.both) << '"' << c.in << '"';
    EXPECT_EQ(txt::trim_front(c.in, c.blanks), c.front) << '"' << c.in << '"';
    EXPECT_EQ(txt::trim_back(c.in, c.blanks), c.back) << '"' << c.in << '"';
  }
}

TEST(CaseInsensitive, AsciiLettersOnly) {
  EXPECT_TRUE(txt::iequals("GetClass", "gETcLASS"));
  EXPECT_TRUE(txt::iequals("", ""));
  EXPECT_FALSE(txt::iequals("abc", "abcd"));
  EXPECT_FALSE(txt::iequals("[", "{"));  // 0x5b and 0x7b differ by the case bit only
  EXPECT_FALSE(txt::iequals("\xc4", "\xe4"));
  EXPECT_TRUE(txt::istarts_with("Service:wbem", "service:"));
  EXPECT_FALSE(txt::istarts_with("serv", "service:"));
  EXPECT_EQ(txt::to_lower("NUV_Foo-1\xc4"), "nuv_foo-1\xc4");
}

TEST(Ipv4, DottedDecimalAndItsValue) {
  std::uint32_t v = 0;
  EXPECT_TRUE(txt::parse_ipv4("169.254.95.118", &v));
  EXPECT_EQ(v, 0xa9fe5f76u);
  EXPECT_TRUE(txt::parse_ipv4("255.255.255.255", &v));
  EXPECT_EQ(v, 0xffffffffu);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..2.3", "0001.1.1.1", " 1.2.3.4",
                          "1.2.3.4 ", "1.2.3.-4", "a.b.c.d"}) {
    v = 7;
    EXPECT_FALSE(txt::parse_ipv4(bad, &v)) << '"' << bad << '"';
    EXPECT_EQ(v, 7u) << "a refused text leaves the value alone";
  }
}

TEST(SkipBlank, StopsAtTextOrTheEnd) {
  EXPECT_EQ(txt::skip_blank(nullptr), nullptr);
  const char* s = " \t\r\nx y";
  EXPECT_EQ(txt::skip_blank(s), s + 4);
  const char* v = "\v";  // not among the blanks of a listing or a class text
  EXPECT_EQ(txt::skip_blank(v), v);
  EXPECT_EQ(*txt::skip_blank("  "), '\0');
}

TEST(Words, RunsBetweenBlanks) {
  using W = std::vector<std::string_view>;
  EXPECT_EQ(txt::words("  a bb\t\nccc  "), (W{"a", "bb", "ccc"}));
  EXPECT_EQ(txt::words("one"), (W{"one"}));
  EXPECT_EQ(txt::words(" \t "), W{});
  EXPECT_EQ(txt::words(""), W{});
  EXPECT_EQ(txt::words("a,b c", ", "), (W{"a", "b", "c"}));
}

TEST(MaskUriPasswords, OnlyTheUserinfosPassword) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"sftp://alice:pw@10.0.0.1/pkg/a.xml", "sftp://alice:***@10.0.0.1/pkg/a.xml"},
      {"tftp://u:p@h", "tftp://u:***@h"},
      {"ftp://u:p:q@h:21/x", "ftp://u:***@h:21/x"},  // the first ":" ends the user
      {"ftp://u:p@q@h/x", "ftp://u:***@h/x"},         // the last "@" ends the userinfo
      {"ftp://u:@h/x", "ftp://u:***@h/x"},
      {"ftp://user@h/x", "ftp://user@h/x"},  // no password
      {"http://h:80/a@b:c", "http://h:80/a@b:c"},  // "@" in the path is no userinfo
      {"file:///var/tmp/x.xml", "file:///var/tmp/x.xml"},
      {"a sftp://u:p@h/x|tftp://v:q@g/y end", "a sftp://u:***@h/x|tftp://v:***@g/y end"},
      {"get sftp://u:p@h now", "get sftp://u:***@h now"},
      {"no uri: here@all", "no uri: here@all"},
      {"://:p@", "://:***@"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(txt::mask_uri_passwords(c.in), c.out) << c.in;
}

}  // namespace
