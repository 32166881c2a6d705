#include "cimxml_codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace cimxml;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kFixtures = std::string(ORV_FIXTURES_DIR) + "/cimxml/getclass/";

ObjectPath key_path(std::string ns, std::string cn, std::string key, std::string val) {
  ObjectPath p;
  p.ns = std::move(ns);
  p.classname = std::move(cn);
  p.keys.push_back({std::move(key), Value::scalar(Type::String, std::move(val))});
  return p;
}

}  // namespace

TEST(CimXmlRequest, IntrinsicCallRoundTrips) {
  ObjectPath inst = key_path("", "CIM_Foo", "Name", "a<b>&\"c\"");
  std::string doc = encode_imethod_call(
      "42", "EnumerateInstances", "root/cimv2",
      {IParamValue::of_class("ClassName", "CIM_SoftwareIdentity"),
       IParamValue::of_bool("DeepInheritance", true),
       IParamValue::of_instance("InstanceName", inst),
       IParamValue::of_value("PropertyList", Value::array(Type::String, {"A", "B"}))});
  Request r;
  std::string err;
  ASSERT_TRUE(decode_request(doc, r, &err)) << err;
  EXPECT_EQ(r.id, "42");
  EXPECT_TRUE(r.intrinsic);
  EXPECT_EQ(r.method, "EnumerateInstances");
  EXPECT_EQ(r.ns, "root/cimv2");
  ASSERT_EQ(r.iparams.size(), 4u);
  EXPECT_EQ(r.iparam("classname")->classname, "CIM_SoftwareIdentity");
  EXPECT_TRUE(r.bool_iparam("DeepInheritance", false));
  EXPECT_FALSE(r.bool_iparam("LocalOnly", false));
  EXPECT_EQ(*r.iparam("InstanceName")->path.key("name")->value.text(), "a<b>&\"c\"");
  ASSERT_EQ(r.iparam("PropertyList")->value.elems.size(), 2u);
  EXPECT_EQ(*r.iparam("PropertyList")->value.elems[1], "B");
}

TEST(CimXmlRequest, ExtrinsicCallRoundTrips) {
  ObjectPath target;
  target.ns = "nuv/cimv2";
  target.classname = "NUV_SoftwareInstallationService";
  target.keys.push_back({"Name", Value::scalar(Type::String, "svc")});
  target.keys.push_back({"Count", Value::scalar(Type::Uint16, "7")});
  std::string doc = encode_method_call(
      "7", "InstallFromURI", target,
      {{"URI", Value::scalar(Type::String, "tftp://x/y")},
       {"Options", Value::array(Type::Uint16, {"1", "2"})},
       {"Job", Value::reference(key_path("nuv/cimv2", "CIM_ConcreteJob", "InstanceID", "j1"))},
       {"Absent", Value::null_of(Type::String)}});
  Request r;
  std::string err;
  ASSERT_TRUE(decode_request(doc, r, &err)) << err;
  EXPECT_FALSE(r.intrinsic);
  EXPECT_EQ(r.ns, "nuv/cimv2");
  EXPECT_EQ(r.target.classname, "NUV_SoftwareInstallationService");
  ASSERT_EQ(r.target.keys.size(), 2u);
  EXPECT_EQ(r.target.keys[1].value.type, Type::Uint64);  // numeric keys carry no exact type
  ASSERT_EQ(r.params.size(), 4u);
  EXPECT_EQ(*r.params[0].value.text(), "tftp://x/y");
  EXPECT_EQ(r.params[1].value.type, Type::Uint16);
  EXPECT_TRUE(r.params[1].value.is_array);
  ASSERT_EQ(r.params[2].value.ref.size(), 1u);
  EXPECT_EQ(r.params[2].value.ref[0].ns, "nuv/cimv2");
  EXPECT_TRUE(r.params[3].value.is_null);
  EXPECT_EQ(cimobject_for_path(target),
            "nuv%2Fcimv2:NUV_SoftwareInstallationService.Name=%22svc%22,Count=7");
  EXPECT_EQ(cimobject_for_namespace("root/cimv2"), "root%2Fcimv2");
}

TEST(CimXmlResponse, NamedInstancesKeepEveryValueType) {
  ObjectPath antecedent = key_path("root/cimv2", "CIM_SoftwareIdentity", "InstanceID", "CIM:fw1");
  antecedent.host = "169.254.95.118";
  ObjectPath assoc;
  assoc.classname = "CIM_ElementSoftwareIdentity";
  assoc.keys.push_back({"Antecedent", Value::reference(antecedent)});
  Instance inst;
  inst.classname = "CIM_ElementSoftwareIdentity";
  inst.properties.push_back({"Antecedent", Value::reference(antecedent), "CIM_SoftwareIdentity"});
  inst.properties.push_back({"ElementSoftwareStatus", Value::array(Type::Uint16, {"2", "6"}), ""});
  Value with_null = Value::array(Type::String, {"x"});
  with_null.elems.emplace_back(std::nullopt);
  inst.properties.push_back({"Names", with_null, ""});
  inst.properties.push_back({"Big", Value::scalar(Type::Sint64, "-9223372036854775808"), ""});
  inst.properties.push_back({"Flag", Value::scalar(Type::Boolean, "TRUE"), ""});
  inst.properties.push_back({"Real", Value::scalar(Type::Real64, "1.5e3"), ""});
  inst.properties.push_back({"Empty", Value::null_of(Type::Uint32), ""});
  inst.properties.push_back({"Text", Value::scalar(Type::String, "  two\nlines & <tags>\r "), ""});

  Response out;
  out.kind = ReturnKind::NamedInstances;
  out.named_instances.push_back({assoc, inst});
  std::string doc = encode_imethod_response("9", "EnumerateInstances", out);

  Response r;
  std::string err;
  ASSERT_TRUE(decode_response(doc, r, &err)) << err;
  ASSERT_EQ(r.kind, ReturnKind::NamedInstances);
  ASSERT_EQ(r.named_instances.size(), 1u);
  const Instance& got = r.named_instances[0].instance;
  const Value& ref = got.property("antecedent")->value;
  ASSERT_EQ(ref.type, Type::Reference);
  EXPECT_EQ(ref.ref[0].host, "169.254.95.118");
  EXPECT_EQ(ref.ref[0].ns, "root/cimv2");
  EXPECT_EQ(*ref.ref[0].key("InstanceID")->value.text(), "CIM:fw1");
  EXPECT_EQ(got.property("Antecedent")->reference_class, "CIM_SoftwareIdentity");
  const Value& st = got.property("ElementSoftwareStatus")->value;
  EXPECT_EQ(st.type, Type::Uint16);
  EXPECT_EQ(*st.elems[1], "6");
  const Value& names = got.property("Names")->value;
  ASSERT_EQ(names.elems.size(), 2u);
  EXPECT_FALSE(names.elems[1].has_value());
  EXPECT_EQ(*got.property("Big")->value.text(), "-9223372036854775808");
  EXPECT_EQ(got.property("Flag")->value.type, Type::Boolean);
  EXPECT_TRUE(got.property("Empty")->value.is_null);
  EXPECT_EQ(*got.property("Text")->value.text(), "  two\nlines & <tags>\r ");
  // The reference inside the instance path's key binding survives too.
  const KeyBinding* kb = r.named_instances[0].path.key("Antecedent");
  ASSERT_NE(kb, nullptr);
  ASSERT_EQ(kb->value.type, Type::Reference);
  EXPECT_EQ(kb->value.ref[0].classname, "CIM_SoftwareIdentity");
}

TEST(CimXmlResponse, NamesAndMethodAnswers) {
  Response names;
  names.kind = ReturnKind::InstanceNames;
  names.instance_names.push_back(key_path("", "CIM_Namespace", "Name", "root/cimv2"));
  Response r;
  std::string err;
  ASSERT_TRUE(
      decode_response(encode_imethod_response("1", "EnumerateInstanceNames", names), r, &err))
      << err;
  ASSERT_EQ(r.instance_names.size(), 1u);
  EXPECT_EQ(*r.instance_names[0].key("Name")->value.text(), "root/cimv2");

  Response cns;
  cns.kind = ReturnKind::ClassNames;
  cns.class_names = {"CIM_ManagedElement", "CIM_Fan"};
  ASSERT_TRUE(decode_response(encode_imethod_response("2", "EnumerateClassNames", cns), r, &err))
      << err;
  EXPECT_EQ(r.class_names, (std::vector<std::string>{"CIM_ManagedElement", "CIM_Fan"}));

  Response empty;
  empty.kind = ReturnKind::ClassNames;
  ASSERT_TRUE(decode_response(encode_imethod_response("3", "EnumerateClassNames", empty), r, &err))
      << err;
  EXPECT_TRUE(r.class_names.empty());

  Value ret = Value::scalar(Type::Uint32, "4096");
  std::string doc = encode_method_response(
      "4", "InstallFromURI", &ret,
      {{"Job", Value::reference(key_path("nuv/cimv2", "CIM_ConcreteJob", "InstanceID", "j"))}});
  ASSERT_TRUE(decode_response(doc, r, &err)) << err;
  EXPECT_FALSE(r.intrinsic);
  ASSERT_TRUE(r.has_return_value);
  EXPECT_EQ(r.return_value.type, Type::Uint32);
  EXPECT_EQ(*r.return_value.text(), "4096");
  ASSERT_EQ(r.out_params.size(), 1u);
  EXPECT_EQ(r.out_params[0].value.ref[0].classname, "CIM_ConcreteJob");
}

TEST(CimXmlResponse, ErrorsCarryCodeAndDescription) {
  for (bool intrinsic : {true, false}) {
    Response r;
    std::string err;
    ASSERT_TRUE(decode_response(
        encode_error_response("5", "GetClass", intrinsic, 6, "CIM_ERR_NOT_FOUND: <x>"), r, &err))
        << err;
    EXPECT_TRUE(r.has_error);
    EXPECT_EQ(r.intrinsic, intrinsic);
    EXPECT_EQ(r.error_code, 6);
    EXPECT_EQ(r.error_description, "CIM_ERR_NOT_FOUND: <x>");
  }
}

TEST(CimXmlResponse, GetClassFixturesPassThroughTheClass) {
  for (const char* f :
       {"cimv2/CIM_SoftwareIdentity.xml", "cimv2/compact/CIM_SoftwareIdentity.xml"}) {
    Response r;
    std::string err;
    ASSERT_TRUE(decode_response(read_file(kFixtures + f), r, &err)) << f << ": " << err;
    EXPECT_EQ(r.id, "87872");
    ASSERT_EQ(r.classes.size(), 1u);
    EXPECT_EQ(r.classes[0].name, "CIM_SoftwareIdentity");
    EXPECT_EQ(r.classes[0].superclass, "CIM_LogicalElement");
    EXPECT_EQ(r.classes[0].xml.rfind("<CLASS NAME=\"CIM_SoftwareIdentity\"", 0), 0u);
    // The passed-through text is itself a class a server can answer with.
    Response again;
    ASSERT_TRUE(decode_response(encode_imethod_response("1", "GetClass", r), again, &err)) << err;
    EXPECT_EQ(again.classes[0].xml, r.classes[0].xml);
  }
}

TEST(CimXmlDecode, BadAnswersAreRefusedWithAMessage) {
  const std::string head =
      "<?xml version=\"1.0\"?><CIM><MESSAGE ID=\"1\"><SIMPLERSP><IMETHODRESPONSE NAME=\"X\">";
  const std::string tail = "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
  auto wrap = [&](const std::string& body) { return head + body + tail; };
  std::string deep = "<INSTANCENAME CLASSNAME=\"A\"/>";
  for (int i = 0; i < kMaxRefDepth + 2; ++i)
    deep = "<INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"k\"><VALUE.REFERENCE>" + deep +
           "</VALUE.REFERENCE></KEYBINDING></INSTANCENAME>";
  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"not xml", "HTTP/1.1 200 OK"},
      {"truncated", wrap("<IRETURNVALUE><CLASSNAME NAME=\"A\"/>").substr(0, 120)},
      {"no CIM", "<FOO/>"},
      {"no message", "<CIM></CIM>"},
      {"multiple", "<CIM><MESSAGE ID=\"1\"><MULTIRSP/></MESSAGE></CIM>"},
      {"no method", "<CIM><MESSAGE ID=\"1\"><SIMPLERSP/></MESSAGE></CIM>"},
      {"unknown type", wrap("<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"p\" "
                            "TYPE=\"uint128\"/></INSTANCE></IRETURNVALUE>")},
      {"no type", wrap("<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY "
                       "NAME=\"p\"/></INSTANCE></IRETURNVALUE>")},
      {"value out of range",
       wrap("<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"p\" "
            "TYPE=\"uint8\"><VALUE>300</VALUE></PROPERTY></INSTANCE></IRETURNVALUE>")},
      {"bad boolean",
       wrap("<IRETURNVALUE><INSTANCE CLASSNAME=\"A\"><PROPERTY NAME=\"p\" "
            "TYPE=\"boolean\"><VALUE>yes</VALUE></PROPERTY></INSTANCE></IRETURNVALUE>")},
      {"bad key",
       wrap("<IRETURNVALUE><INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"k\"><KEYVALUE "
            "VALUETYPE=\"numeric\">12x</KEYVALUE></KEYBINDING></INSTANCENAME></IRETURNVALUE>")},
      {"unknown element", wrap("<IRETURNVALUE><BOGUS/></IRETURNVALUE>")},
      {"mixed kinds",
       wrap("<IRETURNVALUE><CLASSNAME NAME=\"A\"/><INSTANCENAME CLASSNAME=\"B\"/></IRETURNVALUE>")},
      {"nameless class", wrap("<IRETURNVALUE><CLASSNAME/></IRETURNVALUE>")},
      {"error without code", wrap("<ERROR DESCRIPTION=\"x\"/>")},
      {"too deep", wrap("<IRETURNVALUE>" + deep + "</IRETURNVALUE>")},
      {"too large", std::string(kMaxDocument + 1, ' ')},
  };
  for (const auto& c : cases) {
    Response r;
    std::string err;
    EXPECT_FALSE(decode_response(c.doc, r, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

TEST(CimXmlDecode, LiteralsAreCheckedAgainstTheirType) {
  const struct {
    Type t;
    const char* text;
    bool ok;
  } cases[] = {
      {Type::Uint8, "255", true},
      {Type::Uint8, "256", false},
      {Type::Sint8, "-128", true},
      {Type::Sint8, "-129", false},
      {Type::Uint32, "0x10", true},
      {Type::Uint64, "18446744073709551615", true},
      {Type::Uint64, "18446744073709551616", false},
      {Type::Sint64, "9223372036854775808", false},
      {Type::Uint16, "", false},
      {Type::Uint16, " 12 ", true},
      {Type::Uint16, "1 2", false},
      {Type::Boolean, "false", true},
      {Type::Boolean, "1", false},
      {Type::Real32, "1e5", true},
      {Type::Real64, "abc", false},
      {Type::Datetime, "20240101000000.000000+000", true},
      {Type::Datetime, "2024", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_literal(c.t, c.text), c.ok) << type_name(c.t) << " " << c.text;
}
