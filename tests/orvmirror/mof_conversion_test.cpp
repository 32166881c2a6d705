// The MOF conversion: output texts, the scanner's limits, and what reaches the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mof_conversion.h"
#include "mof_model.h"
#include "mof_test_util.h"

namespace {

using namespace mof_test;

// A response around one CLASS element's content.
std::string response(const std::string& class_attrs, const std::string& content) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
         "<MESSAGE ID=\"87872\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE "
         "NAME=\"GetClass\">"
         "<IRETURNVALUE><CLASS NAME=" +
         class_attrs + ">" + content +
         "</CLASS></IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
}

std::string qualifier(const std::string& name, const std::string& type, const std::string& value) {
  return "<QUALIFIER NAME=\"" + name + "\" TYPE=\"" + type + "\" PROPAGATED=\"false\">" + value +
         "</QUALIFIER>";
}

TEST(ClassParse, WorkedExampleComesOutByteForByte) {
  Converted c = convert("NUV_Foo", read_file(kData + "/worked_example.xml"));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.mof,
            "// NUV_Foo\n"
            "[Description(\"A foo & bar\")]\n"
            "class NUV_Foo : CIM_LogicalElement {\n"
            "[Key(TRUE)]\n"
            "string Name;\n"
            "\n"
            "uint16 Codes[];\n"
            "\n"
            "uint32 Reset([In(TRUE)]\n"
            "boolean Force);\n"
            "\n"
            "};\n"
            "\n");
}

TEST(ClassParse, OutputForms) {
  struct Case {
    const char* what;
    std::string attrs, content, expected_body;
  } cases[] = {
      {"no qualifiers, no superclass", "\"X\"", "<PROPERTY NAME=\"A\" TYPE=\"uint8\"></PROPERTY>",
       "class X {\nuint8 A;\n\n};\n\n"},
      {"string value array quoted, no blank after commas", "\"X\"",
       qualifier("Values", "string",
                 "<VALUE.ARRAY><VALUE>a b</VALUE><VALUE>c</VALUE></VALUE.ARRAY>"),
       "[Values{\"a b\",\"c\"}]\nclass X {\n};\n\n"},
      {"uint16 value array unquoted", "\"X\"",
       qualifier("Codes", "uint16", "<VALUE.ARRAY><VALUE>1</VALUE><VALUE>2</VALUE></VALUE.ARRAY>"),
       "[Codes{1,2}]\nclass X {\n};\n\n"},
      {"empty value array", "\"X\"", qualifier("ValueMap", "string", "<VALUE.ARRAY></VALUE.ARRAY>"),
       "[ValueMap{}]\nclass X {\n};\n\n"},
      {"qualifier without value", "\"X\"", qualifier("Abstract", "boolean", ""),
       "[Abstract]\nclass X {\n};\n\n"},
      {"default values dropped, qualifiers one per line", "\"X\" SUPERCLASS=\"Y\"",
       "<PROPERTY NAME=\"P\" TYPE=\"string\">" +
           qualifier("Key", "boolean", "<VALUE>TRUE</VALUE>") +
           qualifier("MaxLen", "uint32", "<VALUE>16</VALUE>") +
           "<VALUE>dflt</VALUE></PROPERTY><PROPERTY.ARRAY NAME=\"Q\" TYPE=\"sint8\" "
           "ARRAYSIZE=\"4\">"
           "<VALUE.ARRAY><VALUE>1</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>",
       "class X : Y {\n[Key(TRUE),\nMaxLen(16)]\nstring P;\n\nsint8 Q[];\n\n};\n\n"},
      {"references and a method without parameters", "\"X\"",
       "<PROPERTY.REFERENCE NAME=\"R\" REFERENCECLASS=\"CIM_System\"></PROPERTY.REFERENCE>"
       "<METHOD NAME=\"Go\" TYPE=\"uint32\"></METHOD>",
       "class X {\nCIM_System REF R;\n\nuint32 Go();\n\n};\n\n"},
      {"the four parameter kinds", "\"X\"",
       "<METHOD NAME=\"M\" TYPE=\"uint32\">" +
           qualifier("Description", "string", "<VALUE>d</VALUE>") +
           "<PARAMETER NAME=\"a\" TYPE=\"string\"></PARAMETER>"
           "<PARAMETER.ARRAY NAME=\"b\" TYPE=\"uint8\"></PARAMETER.ARRAY>"
           "<PARAMETER.REFERENCE NAME=\"c\" REFERENCECLASS=\"CIM_Job\"></PARAMETER.REFERENCE>"
           "<PARAMETER.REFARRAY NAME=\"d\" "
           "REFERENCECLASS=\"CIM_Job\"></PARAMETER.REFARRAY></METHOD>",
       "class X {\n[Description(\"d\")]\nuint32 M(string a,\nuint8 b[],\nCIM_Job REF c,\nCIM_Job "
       "REF d[]);\n\n};\n\n"},
      {"entities decoded, other ampersands kept", "\"X\"",
       qualifier("Description", "string",
                 "<VALUE>&lt;a&gt; &amp; &apos;b&apos; &quot;c&quot; &#13; & x</VALUE>"),
       "[Description(\"<a> & 'b' c &#13; & x\")]\nclass X {\n};\n\n"},
      {"a quote or backslash cannot end a string early", "\"X\"",
       qualifier("Description", "string", "<VALUE>say \"hi\" C:\\dir\\</VALUE>"),
       "[Description(\"say \\\"hi\\\" C:\\\\dir\\\\\")]\nclass X {\n};\n\n"},
      {"unknown class-level elements passed over", "\"X\"",
       "<PROPERTY NAME=\"A\" TYPE=\"uint8\"></PROPERTY><FOO></FOO>",
       "class X {\nuint8 A;\n\n};\n\n"},
  };
  for (const Case& c : cases) {
    Converted out = convert("X", response(c.attrs, c.content));
    EXPECT_EQ(out.result, 0) << c.what;
    EXPECT_EQ(out.mof, "// X\n" + c.expected_body) << c.what;
  }
}

TEST(ClassParse, AssociationFlagComesFromClassQualifiersOnly) {
  struct Case {
    std::string content;
    int expected;
  } cases[] = {
      {qualifier("Association", "boolean", "<VALUE>TRUE</VALUE>"), 1},
      {qualifier("ASSOCIATION", "boolean", "<VALUE>TRUE</VALUE>"), 1},
      {qualifier("Description", "string", "<VALUE>x</VALUE>"), 0},
      {"<PROPERTY NAME=\"P\" TYPE=\"string\">" +
           qualifier("Association", "boolean", "<VALUE>TRUE</VALUE>") + "</PROPERTY>",
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convert("X", response("\"X\"", c.content)).is_association, c.expected) << c.content;
  }
}

TEST(ClassParse, TextWithoutClassGivesOnlyTheComment) {
  Converted c = convert("X",
                        "<CIM><MESSAGE><SIMPLERSP><IMETHODRESPONSE NAME=\"GetClass\">"
                        "<ERROR CODE=\"6\" DESCRIPTION=\"not found\"/></IMETHODRESPONSE>");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.mof, "// X\n");
}

TEST(ClassParse, SuperClass) {
  struct Case {
    const char* text;
    const char* expected;  // null: none
  } cases[] = {
      {"<CLASS NAME=\"A\" SUPERCLASS=\"B_C\">", "B_C"},
      {"<CLASS NAME=\"A\" SUPERCLASS=B\">", "B"},
      {"<CLASS NAME=\"A\">", nullptr},
      {"<CLASS NAME=\"A\" SUPERCLASS=\"B", nullptr},
  };
  for (const Case& c : cases) {
    char* s = get_super_class(c.text);
    if (c.expected) {
      ASSERT_NE(s, nullptr) << c.text;
      EXPECT_STREQ(s, c.expected);
    } else {
      EXPECT_EQ(s, nullptr) << c.text;
    }
    std::free(s);
  }
}

TEST(ClassParse, AttributesAreReadByNameInEitherOrder) {
  struct Case {
    const char* text;
    const char* name;
    const char* type;
    bool ends;  // found the ">"
  } cases[] = {
      {" NAME=\"a\" TYPE=\"b\">", "a", "b", true},
      {"\n\tTYPE=\"b\"  NAME=\"a\">", "a", "b", true},
      {" CLASSORIGIN=\"CIM_NameType\" NAME=\"a\">", "a", "", true},
      {" X=\"a>b\" NAME=\"a\">", "a", "", true},
      {" NAME=\"a\"", "a", "", false},
      {" NAME=\"a", "", "", false},
  };
  for (const Case& c : cases) {
    char name[50] = {}, type[50] = {};
    const char* end =
        get_xml_attributes(c.text, "NAME", name, sizeof name, "TYPE", type, sizeof type);
    EXPECT_EQ(end != nullptr, c.ends) << c.text;
    if (end) {
      EXPECT_EQ(*end, '>');
    }
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_STREQ(type, c.type) << c.text;
  }
  char small[4];
  bool fits = true;
  get_xml_attributes(" NAME=\"abcdef\">", "NAME", small, sizeof small, "TYPE", nullptr, 0, &fits);
  EXPECT_STREQ(small, "abc");
  EXPECT_FALSE(fits);
}

// Texts that end early or break the expected form are refused whole.
TEST(ClassParse, BrokenTextsAreRefused) {
  std::string long_name(50, 'a');
  const std::string cases[] = {
      response("\"X\"", "<PROPERTY NAME=\"A\" TYPE=\"uint8\"/>"),
      response("\"X\"", "<PROPERTY NAME=\"A\" TYPE=\"uint8\"><VALUE/></PROPERTY>"),
      response("\"X\"", "<PROPERTY NAME=\"" + long_name + "\" TYPE=\"uint8\"></PROPERTY>"),
      response("\"X\"", "<PROPERTY NAME=\"A;B\" TYPE=\"uint8\"></PROPERTY>"),
      response("\"X\"", "<PROPERTY NAME=\"A\" TYPE=\"\"></PROPERTY>"),
      response("\"X\"", "<PROPERTY.REFERENCE NAME=\"R\"></PROPERTY.REFERENCE>"),
      response("\"X\" SUPERCLASS=\"Y {\"", ""),
      response("\"X\"", qualifier("Q", "string", "<VALUE.ARRAY><VALUE.NULL/></VALUE.ARRAY>")),
      response("\"X\"",
               "<METHOD NAME=\"M\" TYPE=\"uint32\"><PARAMETER NAME=\"p\" "
               "TYPE=\"x\"><VALUE>1</VALUE></PARAMETER></METHOD>"),
      "<CLASS NAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"uint8\"></PROPERTY>",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(convert("X", text).result, -1) << text;
  }
}

TEST(ClassParse, EveryTruncationOfAClassIsRefused) {
  std::string text = read_file(fixture_root() + "/cimv2/compact/NUV_Foo.xml");
  ASSERT_FALSE(text.empty());
  std::size_t class_end = text.find("</CLASS>");
  ASSERT_NE(class_end, std::string::npos);
  std::size_t class_start = text.find("<CLASS NAME=");
  for (std::size_t n = class_start + std::strlen("<CLASS NAME="); n < class_end + 7; ++n) {
    Converted c = convert("NUV_Foo", text.substr(0, n));
    ASSERT_EQ(c.result, -1) << "cut at " << n;
  }
  EXPECT_EQ(convert("NUV_Foo", text.substr(0, class_end + 8)).result, 0);
}

TEST(ClassParse, Names) {
  EXPECT_TRUE(orv::is_cim_name("CIM_Foo2"));
  EXPECT_FALSE(orv::is_cim_name(""));
  EXPECT_FALSE(orv::is_cim_name("a/b"));
  EXPECT_FALSE(orv::is_cim_name("a]b"));
  EXPECT_TRUE(orv::is_cim_namespace("root/cimv2"));
  EXPECT_TRUE(orv::is_cim_namespace("interop"));
  for (const char* bad : {"", "/root", "root/", "root//cimv2", "../x", "root/cim v2", "a\nb"}) {
    EXPECT_FALSE(orv::is_cim_namespace(bad)) << bad;
  }
}

std::vector<std::string> fixture_files() {
  std::vector<std::string> out;
  for (const char* sub : {"cimv2", "cimv2/compact", "interop", "interop/compact"}) {
    std::string dir = fixture_root() + "/" + sub;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  return out;
}

// Every fixture class converts, and its MOF carries what its CIM-XML holds.
TEST(ClassParse, FixtureClassesMatchTheirCimXml) {
  std::vector<std::string> files = fixture_files();
  ASSERT_GE(files.size(), 60u);
  for (const std::string& f : files) {
    std::string xml = read_file(f);
    moftest::Class expected, got;
    std::string error;
    ASSERT_TRUE(moftest::read_cimxml(xml, &expected, &error)) << f << ": " << error;
    Converted c = convert(expected.name, xml);
    ASSERT_EQ(c.result, 0) << f;
    ASSERT_TRUE(moftest::read_mof(c.mof, &got, &error)) << f << ": " << error;
    EXPECT_EQ(got.name, expected.name) << f;
    EXPECT_EQ(got.super, expected.super) << f;
    EXPECT_TRUE(got.qualifiers == expected.qualifiers) << f;
    ASSERT_EQ(got.members.size(), expected.members.size()) << f;
    for (std::size_t i = 0; i < got.members.size(); ++i) {
      EXPECT_TRUE(got.members[i] == expected.members[i])
          << f << " member " << expected.members[i].name;
    }
    bool assoc = false;
    for (const auto& q : expected.qualifiers) assoc |= q.name == "Association";
    EXPECT_EQ(c.is_association, assoc ? 1 : 0) << f;
  }
}

}  // namespace
