// The native CMPI objects: value copies, ownership, errors, text forms and
// call arenas. Leaks and stray frees show up under the sanitizer build.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "cmpi_native.h"
#include "cmpi_owned.h"
#include "cmpimacs.h"

extern "C" CMPIInstanceMI* CProv_Create_InstanceMI(const CMPIBroker*, const CMPIContext*,
                                                   CMPIStatus*);
extern "C" CMPIMethodMI* CProv_Create_MethodMI(const CMPIBroker*, const CMPIContext*, CMPIStatus*);

namespace {

std::string chars(CMPIString* s) { return s && CMGetCharPtr(s) ? CMGetCharPtr(s) : "<null>"; }

// The Name key of the next path of an enumeration (the macros evaluate their
// object argument twice, so the step goes through a variable).
std::string next_name(CMPIEnumeration* e) {
  CMPIObjectPath* p = CMGetNext(e, nullptr).value.ref;
  return chars(CMGetKey(p, "Name", nullptr).value.string);
}

CMPIBroker test_broker() {
  CMPIBroker b{};
  b.eft = native_broker_encft();
  return b;
}

TEST(NativeValues, CharsAreKeptAsStringCopies) {
  char text[] = "first";
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  ASSERT_EQ(CMAddArg(args, "URI", text, CMPI_chars).rc, CMPI_RC_OK);
  std::strcpy(text, "xxxxx");  // the argument list holds its own copy

  CMPIStatus st;
  CMPIData d = CMGetArg(args, "uri", &st);  // names are case-insensitive
  EXPECT_EQ(st.rc, CMPI_RC_OK);
  EXPECT_EQ(d.type, CMPI_string);
  EXPECT_FALSE(CMIsNullValue(d));
  EXPECT_EQ(chars(d.value.string), "first");
  EXPECT_EQ(std::string(CMGetCharsPtr(d.value.string, nullptr)), "first");

  // Adding the same name again replaces the value.
  CMAddArg(args, "URI", "second", CMPI_chars);
  EXPECT_EQ(CMGetArgCount(args, nullptr), 1u);
  EXPECT_EQ(chars(CMGetArg(args, "URI", nullptr).value.string), "second");
  CMRelease(args);
}

TEST(NativeValues, SimpleValuesReadOnlyTheirOwnSize) {
  // Each value lives in a variable of exactly its size; reading more would
  // be caught by the address sanitizer.
  CMPIBoolean b = 1;
  CMPIUint8 u8 = 200;
  CMPIUint16 u16 = 32768;
  CMPIUint32 u32 = 4096;
  CMPISint64 s64 = -5;
  CMPIReal32 r32 = 1.5f;
  CMPIArgs* a = native_new_CMPIArgs(nullptr);
  CMAddArg(a, "b", &b, CMPI_boolean);
  CMAddArg(a, "u8", &u8, CMPI_uint8);
  CMAddArg(a, "u16", &u16, CMPI_uint16);
  CMAddArg(a, "u32", &u32, CMPI_uint32);
  CMAddArg(a, "s64", &s64, CMPI_sint64);
  CMAddArg(a, "r32", &r32, CMPI_real32);
  EXPECT_EQ(CMGetArg(a, "b", nullptr).value.boolean, 1);
  EXPECT_EQ(CMGetArg(a, "u8", nullptr).value.uint8, 200);
  EXPECT_EQ(CMGetArg(a, "u16", nullptr).value.uint16, 32768);
  EXPECT_EQ(CMGetArg(a, "u32", nullptr).value.uint32, 4096u);
  EXPECT_EQ(CMGetArg(a, "s64", nullptr).value.sint64, -5);
  EXPECT_EQ(CMGetArg(a, "r32", nullptr).value.real32, 1.5f);
  EXPECT_EQ(CMGetArg(a, "u16", nullptr).type, CMPI_uint16);
  CMRelease(a);
}

TEST(NativeValues, NullValuesAndMissingNames) {
  CMPIObjectPath* op = native_new_CMPIObjectPath("root/x", "X_C", nullptr);
  CMPIInstance* inst = native_new_CMPIInstance(op, nullptr);
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMSetProperty(inst, "Empty", nullptr, CMPI_string);
  CMPIStatus st;
  CMPIData d = CMGetProperty(inst, "Empty", &st);
  EXPECT_EQ(st.rc, CMPI_RC_OK);
  EXPECT_TRUE(CMIsNullValue(d));
  EXPECT_EQ(d.type, CMPI_string);

  struct Case {
    const char* what;
    CMPIData data;
    CMPIrc rc;
  };
  CMPIStatus s1, s2, s3, s4, s5;
  Case cases[] = {
      {"missing property", CMGetProperty(inst, "Nope", &s1), CMPI_RC_ERR_NO_SUCH_PROPERTY},
      {"missing argument", CMGetArg(args, "Nope", &s2), CMPI_RC_ERR_NOT_FOUND},
      {"missing key", CMGetKey(op, "Nope", &s3), CMPI_RC_ERR_NOT_FOUND},
      {"argument index", CMGetArgAt(args, 0, nullptr, &s4), CMPI_RC_ERR_NO_SUCH_PROPERTY},
      {"property index", CMGetPropertyAt(inst, 1, nullptr, &s5), CMPI_RC_ERR_NO_SUCH_PROPERTY},
  };
  CMPIStatus* sts[] = {&s1, &s2, &s3, &s4, &s5};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(sts[i]->rc, cases[i].rc) << cases[i].what;
    EXPECT_TRUE(CMIsNullValue(cases[i].data)) << cases[i].what;
  }
  // A NULL status pointer is allowed everywhere.
  EXPECT_TRUE(CMIsNullValue(CMGetArg(args, "Nope", nullptr)));
  CMRelease(args);
  CMRelease(inst);
  CMRelease(op);
}

TEST(NativeArrays, TypedElementsAndBounds) {
  CMPIArray* a = native_new_CMPIArray(2, CMPI_uint16, nullptr);
  EXPECT_EQ(CMGetArrayCount(a, nullptr), 2u);
  EXPECT_EQ(CMGetArrayType(a, nullptr), CMPI_uint16);
  EXPECT_TRUE(CMIsNullValue(CMGetArrayElementAt(a, 0, nullptr)));  // fresh elements are null

  CMPIUint16 v = 32769;
  EXPECT_EQ(CMSetArrayElementAt(a, 1, &v, CMPI_uint16).rc, CMPI_RC_OK);
  EXPECT_EQ(CMSetArrayElementAt(a, 2, &v, CMPI_uint16).rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
  EXPECT_EQ(CMSetArrayElementAt(a, 0, "x", CMPI_chars).rc, CMPI_RC_ERR_TYPE_MISMATCH);
  CMPIStatus st;
  CMGetArrayElementAt(a, 2, &st);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
  EXPECT_EQ(CMGetArrayElementAt(a, 1, nullptr).value.uint16, 32769);

  // An array stored as an argument is a copy: later changes do not show.
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMAddArg(args, "InstallOptions", &a, CMPI_uint16A);
  v = 1;
  CMSetArrayElementAt(a, 1, &v, CMPI_uint16);
  CMPIData d = CMGetArg(args, "InstallOptions", nullptr);
  EXPECT_EQ(d.type, CMPI_uint16A);
  EXPECT_TRUE(CMIsArray(d));
  EXPECT_EQ(CMGetArrayElementAt(d.value.array, 1, nullptr).value.uint16, 32769);
  CMRelease(a);
  CMRelease(args);

  // String arrays take chars and keep strings.
  CMPIArray* s = native_new_CMPIArray(1, CMPI_chars, nullptr);
  EXPECT_EQ(CMGetArrayType(s, nullptr), CMPI_string);
  EXPECT_EQ(CMSetArrayElementAt(s, 0, "pkg", CMPI_chars).rc, CMPI_RC_OK);
  EXPECT_EQ(chars(CMGetArrayElementAt(s, 0, nullptr).value.string), "pkg");
  CMRelease(s);
}

TEST(NativeObjectPath, KeysTextAndClone) {
  CMPIObjectPath* op = native_new_CMPIObjectPath("drav/cimv2", "CIM_ConcreteJob", nullptr);
  CMAddKey(op, "InstanceID", "job \"1\"\\x", CMPI_chars);
  CMPIUint32 n = 7;
  CMAddKey(op, "N", &n, CMPI_uint32);
  EXPECT_EQ(chars(CMGetNameSpace(op, nullptr)), "drav/cimv2");
  EXPECT_EQ(chars(CMGetClassName(op, nullptr)), "CIM_ConcreteJob");
  EXPECT_EQ(CMGetKeyCount(op, nullptr), 2u);
  CMPIData k = CMGetKey(op, "instanceid", nullptr);
  EXPECT_TRUE(CMIsKeyValue(k));
  EXPECT_EQ(chars(CMObjectPathToString(op, nullptr)),
            "drav/cimv2:CIM_ConcreteJob.InstanceID=\"job \\\"1\\\"\\\\x\",N=7");

  CMPIString* name = nullptr;
  CMPIData k1 = CMGetKeyAt(op, 1, &name, nullptr);
  EXPECT_EQ(chars(name), "N");
  EXPECT_EQ(k1.value.uint32, 7u);

  CMPIObjectPath* copy = CMClone(op, nullptr);
  CMSetNameSpace(op, "other");
  CMSetHostname(copy, "host1");
  EXPECT_EQ(chars(CMGetNameSpace(copy, nullptr)), "drav/cimv2");
  EXPECT_EQ(chars(CMObjectPathToString(copy, nullptr)).rfind("//host1/drav/cimv2:", 0), 0u);
  CMSetNameSpaceFromObjectPath(op, copy);
  EXPECT_EQ(chars(CMGetNameSpace(op, nullptr)), "drav/cimv2");
  CMRelease(copy);
  CMRelease(op);
}

TEST(NativeInstance, PropertiesPathAndFilter) {
  CMPIObjectPath* op = native_new_CMPIObjectPath("drav/cimv2", "X_Svc", nullptr);
  CMAddKey(op, "Name", "old", CMPI_chars);
  CMPIInstance* inst = native_new_CMPIInstance(op, nullptr);
  CMRelease(op);  // the instance keeps its own copy

  CMSetProperty(inst, "Name", "new", CMPI_chars);
  CMSetProperty(inst, "Other", "o", CMPI_chars);
  EXPECT_EQ(CMGetPropertyCount(inst, nullptr), 2u);
  CMPIObjectPath* path = CMGetObjectPath(inst, nullptr);
  EXPECT_EQ(chars(CMGetClassName(path, nullptr)), "X_Svc");
  EXPECT_EQ(chars(CMGetKey(path, "Name", nullptr).value.string), "new");

  const char* props[] = {"Name", nullptr};
  CMSetPropertyFilter(inst, props, nullptr);
  EXPECT_EQ(CMGetPropertyCount(inst, nullptr), 1u);
  CMSetProperty(inst, "Other", "ignored", CMPI_chars);
  EXPECT_EQ(CMGetPropertyCount(inst, nullptr), 1u);

  CMPIInstance* copy = CMClone(inst, nullptr);
  CMSetProperty(inst, "Name", "changed", CMPI_chars);
  EXPECT_EQ(chars(CMGetProperty(copy, "Name", nullptr).value.string), "new");
  CMRelease(copy);
  CMRelease(inst);

  CMPIStatus st;
  EXPECT_EQ(native_new_CMPIInstance(nullptr, &st), nullptr);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_INVALID_PARAMETER);
}

TEST(NativeOwnership, BorrowedObjectsSurviveReleaseAndClonesAreIndependent) {
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMAddArg(args, "Text", "hello", CMPI_chars);
  CMPIData d = CMGetArg(args, "Text", nullptr);
  CMRelease(d.value.string);  // handed-out values stay owned by the list
  CMPIString* ns = nullptr;
  CMGetArgAt(args, 0, &ns, nullptr);
  CMRelease(ns);
  EXPECT_EQ(chars(CMGetArg(args, "Text", nullptr).value.string), "hello");

  CMPIString* mine = CMClone(d.value.string, nullptr);
  CMPIArgs* copy = CMClone(args, nullptr);
  CMRelease(args);
  EXPECT_EQ(chars(mine), "hello");
  EXPECT_EQ(chars(CMGetArg(copy, "Text", nullptr).value.string), "hello");
  CMRelease(mine);
  CMRelease(copy);

  // A reference argument holds a copy of the path.
  CMPIObjectPath* job = native_new_CMPIObjectPath("drav/cimv2", "CIM_ConcreteJob", nullptr);
  CMPIArgs* out = native_new_CMPIArgs(nullptr);
  CMAddArg(out, "Job", &job, CMPI_ref);
  CMRelease(job);
  CMPIData j = CMGetArg(out, "Job", nullptr);
  EXPECT_EQ(j.type, CMPI_ref);
  EXPECT_EQ(chars(CMGetClassName(j.value.ref, nullptr)), "CIM_ConcreteJob");
  CMRelease(out);
}

TEST(NativeEnumeration, IteratesResultsAndClonesKeepTheirPlace) {
  CMPIResult* r = native_new_CMPIResult(nullptr);
  CMPIObjectPath* op = native_new_CMPIObjectPath("ns", "C", nullptr);
  for (const char* name : {"a", "b", "c"}) {
    CMAddKey(op, "Name", name, CMPI_chars);
    CMReturnObjectPath(r, op);
  }
  CMRelease(op);
  EXPECT_FALSE(native_result_done(r));
  CMReturnDone(r);
  EXPECT_TRUE(native_result_done(r));
  EXPECT_EQ(native_result_count(r), 3u);

  CMPIEnumeration* e = native_result_enumeration(r, nullptr);
  CMRelease(r);  // the enumeration holds copies
  ASSERT_TRUE(CMHasNext(e, nullptr));
  EXPECT_EQ(next_name(e), "a");
  CMPIEnumeration* e2 = CMClone(e, nullptr);
  std::string rest;
  while (CMHasNext(e, nullptr)) rest += next_name(e);
  EXPECT_EQ(rest, "bc");
  CMPIStatus st;
  EXPECT_TRUE(CMIsNullValue(CMGetNext(e, &st)));
  EXPECT_NE(st.rc, CMPI_RC_OK);
  EXPECT_EQ(CMGetArrayCount(CMToArray(e2, nullptr), nullptr), 3u);
  EXPECT_EQ(next_name(e2), "b");
  CMRelease(e2);
  CMRelease(e);

  // An enumeration made from an array takes it over.
  CMPIArray* a = native_new_CMPIArray(1, CMPI_uint32, nullptr);
  CMPIUint32 v = 9;
  CMSetArrayElementAt(a, 0, &v, CMPI_uint32);
  CMPIEnumeration* ea = native_new_CMPIEnumeration(a, nullptr);
  EXPECT_EQ(CMGetNext(ea, nullptr).value.uint32, 9u);
  CMRelease(ea);
}

TEST(NativeContext, EntriesAndClone) {
  CMPIContext* ctx = native_new_CMPIContext(nullptr);
  CMPIUint32 flags = CMPI_FLAG_IncludeQualifiers;
  CMAddContextEntry(ctx, CMPIInvocationFlags, &flags, CMPI_uint32);
  CMAddContextEntry(ctx, CMPIPrincipal, "root", CMPI_chars);
  CMPIContext* worker = native_clone_CMPIContext(ctx);
  CMRelease(ctx);  // the clone outlives the call's context
  EXPECT_EQ(CMGetContextEntryCount(worker, nullptr), 2u);
  EXPECT_EQ(CMGetContextEntry(worker, CMPIInvocationFlags, nullptr).value.uint32, flags);
  EXPECT_EQ(chars(CMGetContextEntry(worker, CMPIPrincipal, nullptr).value.string), "root");
  CMPIStatus st;
  CMGetContextEntry(worker, "none", &st);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
  CMRelease(worker);
  EXPECT_EQ(native_clone_CMPIContext(nullptr), nullptr);
}

TEST(NativeDateTime, TextForms) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;  // normalised to UTC
  } cases[] = {
      {"20240229123456.000123+060", true, "20240229113456.000123+000"},
      {"19700101000000.000000+000", true, "19700101000000.000000+000"},
      {"19991231230000.500000-120", true, "20000101010000.500000+000"},
      {"00000001020304.000005:000", true, "00000001020304.000005:000"},
      {"20241301000000.000000+000", false, nullptr},  // month 13
      {"2024010100000.0000000+000", false, nullptr},  // dot misplaced
      {"20240101000000.000000*000", false, nullptr},
      {"2024", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    CMPIStatus st;
    CMPIDateTime* dt = native_new_CMPIDateTime_fromChars(c.in, &st);
    EXPECT_EQ(dt != nullptr, c.ok) << c.in;
    if (!dt) {
      EXPECT_EQ(st.rc, CMPI_RC_ERR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_EQ(chars(CMGetStringFormat(dt, nullptr)), c.out) << c.in;
    CMPIDateTime* back = native_new_CMPIDateTime_fromBinary(CMGetBinaryFormat(dt, nullptr),
                                                            CMIsInterval(dt, nullptr), nullptr);
    EXPECT_EQ(chars(CMGetStringFormat(back, nullptr)), c.out);
    CMRelease(back);
    CMRelease(dt);
  }
  EXPECT_EQ(native_new_CMPIDateTime_fromChars(nullptr, nullptr), nullptr);
}

TEST(NativeArena, FreesWhatACallLeftAndToleratesEarlyRelease) {
  void* outer = native_arena_begin();
  CMPIObjectPath* op = native_new_CMPIObjectPath("ns", "C", nullptr);  // left for the arena
  CMPIInstance* inst = native_new_CMPIInstance(op, nullptr);
  CMRelease(inst);  // released early: must not be freed twice
  void* inner = native_arena_begin();
  native_new_CMPIString("nested call garbage", nullptr);
  native_arena_end(inner);
  CMPIObjectPath* kept = CMClone(op, nullptr);  // clones are the caller's
  CMPIArray* arr = native_new_CMPIArray(0, CMPI_ref, nullptr);
  CMPIEnumeration* e = native_new_CMPIEnumeration(arr, nullptr);  // takes the array out
  (void)e;
  native_arena_end(outer);
  EXPECT_EQ(chars(CMGetClassName(kept, nullptr)), "C");
  CMRelease(kept);
}

// A string of another implementation (as when a provider carries its own
// copy of these objects): kept through its own table, never freed twice.
struct ForeignString {
  CMPIString pub;
  std::string text;
};
int g_foreign_live = 0;
CMPIStatus foreign_release(CMPIString* s) {
  --g_foreign_live;
  delete reinterpret_cast<ForeignString*>(s);
  return CMPIStatus{CMPI_RC_OK, nullptr};
}
CMPIString* foreign_clone(const CMPIString* s, CMPIStatus*);
char* foreign_chars(const CMPIString* s, CMPIStatus*) {
  return const_cast<char*>(reinterpret_cast<const ForeignString*>(s)->text.c_str());
}
CMPIStringFT g_foreign_ft = {CMPICurrentVersion, foreign_release, foreign_clone, foreign_chars};
CMPIString* make_foreign(const std::string& text) {
  auto* f = new ForeignString{{nullptr, &g_foreign_ft}, text};
  f->pub.hdl = const_cast<char*>(f->text.c_str());
  ++g_foreign_live;
  return &f->pub;
}
CMPIString* foreign_clone(const CMPIString* s, CMPIStatus*) {
  return make_foreign(reinterpret_cast<const ForeignString*>(s)->text);
}

TEST(NativeOwnership, ForeignObjectsGoThroughTheirOwnTable) {
  CMPIString* f = make_foreign("from elsewhere");
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMAddArg(args, "S", &f, CMPI_string);
  CMPIArgs* copy = CMClone(args, nullptr);
  EXPECT_EQ(g_foreign_live, 3);  // the original and one copy per list
  EXPECT_EQ(chars(CMGetArg(copy, "S", nullptr).value.string), "from elsewhere");
  CMRelease(args);
  CMRelease(copy);
  CMRelease(f);
  EXPECT_EQ(g_foreign_live, 0);
}

TEST(NativeArena, FallbackKeepsObjectsOfThreadsWithoutAnArena) {
  native_arena_set_fallback(1);
  CMPIString* s = nullptr;
  std::thread([&] { s = native_new_CMPIString("worker", nullptr); }).join();
  EXPECT_EQ(chars(s), "worker");
  CMPIString* released = native_new_CMPIString("released early", nullptr);
  CMRelease(released);
  native_arena_free_fallback();  // frees s, not the released one again
  native_arena_set_fallback(0);
  CMPIString* own = native_new_CMPIString("caller-owned again", nullptr);
  CMRelease(own);
}

// Readers on several threads at once, as when a provider's worker threads
// share the request's path and context.
TEST(NativeObjectPath, ConcurrentReaders) {
  CMPIObjectPath* op = native_new_CMPIObjectPath("drav/cimv2", "CIM_ConcreteJob", nullptr);
  CMAddKey(op, "InstanceID", "DRAV-1", CMPI_chars);
  CMPIContext* ctx = native_new_CMPIContext(nullptr);
  CMAddContextEntry(ctx, CMPIPrincipal, "lab", CMPI_chars);
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        CMPIString* name = nullptr;
        CMGetKeyAt(op, 0, &name, nullptr);
        if (chars(name) != "InstanceID" || chars(CMGetNameSpace(op, nullptr)) != "drav/cimv2")
          ++bad;
        CMPIContext* mine = native_clone_CMPIContext(ctx);
        CMRelease(mine);
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // Asking again for the same text gives the same string.
  EXPECT_EQ(CMGetNameSpace(op, nullptr), CMGetNameSpace(op, nullptr));
  CMRelease(ctx);
  CMRelease(op);
}

TEST(NativeStatus, MessagesAndMacros) {
  CMPIStatus st = native_status(CMPI_RC_ERR_FAILED, "Invalid parameter URI.");
  EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
  EXPECT_STREQ(native_status_text(&st), "Invalid parameter URI.");
  native_release_status(&st);
  EXPECT_EQ(st.msg, nullptr);
  EXPECT_STREQ(native_status_text(&st), "");

  CMPIBroker b = test_broker();
  CMSetStatusWithChars(&b, &st, CMPI_RC_ERR_METHOD_NOT_FOUND, "IN Parameter is NULL");
  EXPECT_EQ(st.rc, CMPI_RC_ERR_METHOD_NOT_FOUND);
  EXPECT_STREQ(native_status_text(&st), "IN Parameter is NULL");
  native_release_status(&st);
  CMPIStatus* none = nullptr;
  CMSetStatusWithChars(&b, none, CMPI_RC_ERR_FAILED, "not made");  // no status wanted
  CMSetStatus(&st, CMPI_RC_OK);
  EXPECT_EQ(st.msg, nullptr);
}

TEST(NativeBroker, StubProviderRunsAgainstTheFactoryTable) {
  CMPIBroker b = test_broker();
  CMPIContext* ctx = native_new_CMPIContext(nullptr);
  CMPIInstanceMI* imi = CProv_Create_InstanceMI(&b, ctx, nullptr);
  CMPIMethodMI* mmi = CProv_Create_MethodMI(&b, ctx, nullptr);
  ASSERT_NE(imi, nullptr);
  EXPECT_STREQ(imi->ft->miName, "instanceCProv");
  EXPECT_STREQ(mmi->ft->miName, "methodCProv");
  EXPECT_EQ(imi->ft->ftVersion, 200);

  void* arena = native_arena_begin();  // as a broker runs each call
  CMPIObjectPath* ref = native_new_CMPIObjectPath("root/lab", "C_Thing", nullptr);
  CMPIResult* r = native_new_CMPIResult(nullptr);
  EXPECT_EQ(imi->ft->enumerateInstanceNames(imi, ctx, r, ref).rc, CMPI_RC_OK);
  ASSERT_EQ(native_result_count(r), 1u);
  CMPIData p = native_result_at(r, 0);
  EXPECT_EQ(chars(CMObjectPathToString(p.value.ref, nullptr)), "root/lab:C_Thing.Name=\"one\"");

  CMPIStatus gs = imi->ft->getInstance(imi, ctx, r, ref, nullptr);
  EXPECT_EQ(gs.rc, CMPI_RC_ERR_NOT_FOUND);
  EXPECT_STREQ(native_status_text(&gs), "no such thing");

  CMPIArgs* in = native_new_CMPIArgs(nullptr);
  CMPIArgs* out = native_new_CMPIArgs(nullptr);
  CMPIResult* mr = native_new_CMPIResult(nullptr);
  EXPECT_EQ(mmi->ft->invokeMethod(mmi, ctx, mr, ref, "Echo", in, out).rc,
            CMPI_RC_ERR_INVALID_PARAMETER);
  CMAddArg(in, "Text", "hi", CMPI_chars);
  EXPECT_EQ(mmi->ft->invokeMethod(mmi, ctx, mr, ref, "Echo", in, out).rc, CMPI_RC_OK);
  EXPECT_EQ(native_result_at(mr, 0).value.uint32, 4096u);
  EXPECT_EQ(chars(CMGetArg(out, "Echo", nullptr).value.string), "hi");
  EXPECT_EQ(imi->ft->cleanup(imi, ctx, 0).rc, CMPI_RC_DO_NOT_UNLOAD);
  native_arena_end(arena);  // frees everything the calls and the provider made
  CMRelease(ctx);
}

// A method's answer of any integer type reads as its value (a vendor answering 5 as a
// uint8 has not installed), anything else as no integer.
TEST(CmpiHelpers, IntegerValueOfEveryIntegerType) {
  auto data = [](CMPIType type, auto set) {
    CMPIData d{};
    d.type = type;
    d.state = CMPI_goodValue;
    set(d.value);
    return d;
  };
  struct Case {
    CMPIData d;
    std::optional<long long> want;
  } cases[] = {
      {data(CMPI_uint8, [](CMPIValue& v) { v.uint8 = 5; }), 5},
      {data(CMPI_sint8, [](CMPIValue& v) { v.sint8 = -3; }), -3},
      {data(CMPI_uint16, [](CMPIValue& v) { v.uint16 = 4097; }), 4097},
      {data(CMPI_sint16, [](CMPIValue& v) { v.sint16 = -4107; }), -4107},
      {data(CMPI_uint32, [](CMPIValue& v) { v.uint32 = 4294967295u; }), 4294967295LL},
      {data(CMPI_sint32, [](CMPIValue& v) { v.sint32 = -1; }), -1},
      {data(CMPI_uint64, [](CMPIValue& v) { v.uint64 = 1ULL << 40; }), 1LL << 40},
      {data(CMPI_sint64, [](CMPIValue& v) { v.sint64 = -(1LL << 40); }), -(1LL << 40)},
      {data(CMPI_boolean, [](CMPIValue& v) { v.boolean = 1; }), std::nullopt},
      {data(CMPI_chars, [](CMPIValue& v) { v.chars = const_cast<char*>("0"); }), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpi::integer_value(c.d), c.want) << c.d.type;
  CMPIData null_answer = data(CMPI_uint32, [](CMPIValue& v) { v.uint32 = 0; });
  null_answer.state = CMPI_nullValue;
  EXPECT_EQ(cmpi::integer_value(null_answer), std::nullopt);
}

}  // namespace
