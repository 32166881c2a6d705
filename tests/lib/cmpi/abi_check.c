/* Compile-time checks of the binary layout against the CMPI 2.0 definitions
 * (LP64), plus a provider written in plain C against the stub macros. */
#include <stddef.h>

#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"

#define P (sizeof(void*))

_Static_assert(sizeof(CMPIValue) == 16, "CMPIValue holds a CMPIValuePtr");
_Static_assert(sizeof(CMPIData) == 24 && offsetof(CMPIData, state) == 2 &&
                   offsetof(CMPIData, value) == 8,
               "CMPIData layout");
_Static_assert(sizeof(CMPIStatus) == 16 && offsetof(CMPIStatus, msg) == 8, "CMPIStatus layout");
_Static_assert(sizeof(CMPIBoolean) == 1 && sizeof(CMPIChar16) == 2 && sizeof(CMPIType) == 2 &&
                   sizeof(CMPICount) == 4,
               "basic type sizes");

_Static_assert(CMPI_boolean == 2 && CMPI_char16 == 3 && CMPI_real32 == 8 && CMPI_real64 == 12,
               "simple type codes");
_Static_assert(CMPI_uint8 == 128 && CMPI_uint16 == 144 && CMPI_uint32 == 160 &&
                   CMPI_uint64 == 176 && CMPI_sint8 == 192 && CMPI_sint16 == 208 &&
                   CMPI_sint32 == 224 && CMPI_sint64 == 240,
               "integer type codes");
_Static_assert(CMPI_instance == 0x1000 && CMPI_ref == 0x1100 && CMPI_args == 0x1200 &&
                   CMPI_class == 0x1300 && CMPI_filter == 0x1400 && CMPI_enumeration == 0x1500 &&
                   CMPI_string == 0x1600 && CMPI_chars == 0x1700 && CMPI_dateTime == 0x1800 &&
                   CMPI_ptr == 0x1900 && CMPI_charsptr == 0x1A00,
               "encapsulated type codes");
_Static_assert(CMPI_ARRAY == 0x2000 && CMPI_uint16A == 0x2090 && CMPI_stringA == 0x3600,
               "array flag");
_Static_assert(CMPI_nullValue == 0x100 && CMPI_keyValue == 0x200 && CMPI_notFound == 0x400 &&
                   CMPI_badValue == 0x8000,
               "value states");
_Static_assert(CMPI_RC_ERR_NOT_SUPPORTED == 7 && CMPI_RC_ERR_METHOD_NOT_FOUND == 17 &&
                   CMPI_RC_DO_NOT_UNLOAD == 50 && CMPI_RC_NEVER_UNLOAD == 51 &&
                   CMPI_RC_ERR_INVALID_HANDLE == 60 && CMPI_RC_ERROR_SYSTEM == 100 &&
                   CMPI_RC_ERROR == 200,
               "return codes");
_Static_assert(CMPICurrentVersion == 200, "interface version");

/* Broker tables: slot positions of the calls providers make. */
_Static_assert(offsetof(CMPIBroker, bft) == P && offsetof(CMPIBroker, eft) == 2 * P &&
                   offsetof(CMPIBroker, xft) == 3 * P && offsetof(CMPIBroker, mft) == 4 * P,
               "CMPIBroker");
_Static_assert(offsetof(CMPIBrokerFT, brokerName) == 8 &&
                   offsetof(CMPIBrokerFT, prepareAttachThread) == 16 &&
                   offsetof(CMPIBrokerFT, enumerateInstanceNames) == 16 + 4 * P &&
                   offsetof(CMPIBrokerFT, enumerateInstances) == 16 + 10 * P &&
                   offsetof(CMPIBrokerFT, invokeMethod) == 16 + 15 * P &&
                   sizeof(CMPIBrokerFT) == 16 + 18 * P,
               "CMPIBrokerFT");
_Static_assert(offsetof(CMPIBrokerEncFT, newInstance) == P &&
                   offsetof(CMPIBrokerEncFT, newString) == 4 * P &&
                   offsetof(CMPIBrokerEncFT, newArray) == 5 * P &&
                   offsetof(CMPIBrokerEncFT, trace) == 16 * P && sizeof(CMPIBrokerEncFT) == 21 * P,
               "CMPIBrokerEncFT");
_Static_assert(sizeof(CMPIBrokerExtFT) == 21 * P && sizeof(CMPIBrokerMemFT) == 15 * P,
               "extension and memory tables");

/* Object tables. */
_Static_assert(sizeof(CMPIStringFT) == 4 * P && sizeof(CMPIArrayFT) == 7 * P &&
                   sizeof(CMPIArgsFT) == 7 * P && sizeof(CMPIEnumerationFT) == 6 * P &&
                   sizeof(CMPIDateTimeFT) == 6 * P && sizeof(CMPIContextFT) == 7 * P &&
                   sizeof(CMPIResultFT) == 8 * P && sizeof(CMPIInstanceFT) == 11 * P &&
                   sizeof(CMPIObjectPathFT) == 20 * P,
               "object table sizes");
_Static_assert(offsetof(CMPIObjectPathFT, addKey) == 9 * P &&
                   offsetof(CMPIObjectPathFT, toString) == 19 * P &&
                   offsetof(CMPIInstanceFT, setProperty) == 6 * P &&
                   offsetof(CMPIResultFT, returnDone) == 6 * P,
               "object table slots");

/* MI tables. */
_Static_assert(offsetof(CMPIInstanceMIFT, miName) == 8 &&
                   offsetof(CMPIInstanceMIFT, cleanup) == 8 + P &&
                   offsetof(CMPIInstanceMIFT, execQuery) == 8 + 8 * P &&
                   offsetof(CMPIMethodMIFT, invokeMethod) == 8 + 2 * P,
               "MI tables");

/* A plain C provider built from the stub macros. */
static const CMPIBroker* c_broker;

static CMPIStatus CProvCleanup(CMPIInstanceMI* mi, const CMPIContext* ctx, CMPIBoolean t) {
  (void)mi, (void)ctx, (void)t;
  CMReturn(CMPI_RC_DO_NOT_UNLOAD);
}
static CMPIStatus CProvEnumInstanceNames(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                         const CMPIResult* rslt, const CMPIObjectPath* ref) {
  CMPIObjectPath* op;
  (void)mi, (void)ctx;
  op = CMNewObjectPath(c_broker, CMGetCharPtr(CMGetNameSpace(ref, NULL)), "C_Thing", NULL);
  CMAddKey(op, "Name", "one", CMPI_chars);
  CMReturnObjectPath(rslt, op);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}
static CMPIStatus CProvEnumInstances(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                     const CMPIResult* rslt, const CMPIObjectPath* ref,
                                     const char** props) {
  (void)mi, (void)ctx, (void)rslt, (void)ref, (void)props;
  CMReturn(CMPI_RC_OK);
}
static CMPIStatus CProvGetInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                   const CMPIResult* rslt, const CMPIObjectPath* ref,
                                   const char** props) {
  (void)mi, (void)ctx, (void)rslt, (void)ref, (void)props;
  CMReturnWithChars(c_broker, CMPI_RC_ERR_NOT_FOUND, "no such thing");
}
static CMPIStatus CProvCreateInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                      const CMPIResult* rslt, const CMPIObjectPath* ref,
                                      const CMPIInstance* inst) {
  (void)mi, (void)ctx, (void)rslt, (void)ref, (void)inst;
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}
static CMPIStatus CProvModifyInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                      const CMPIResult* rslt, const CMPIObjectPath* ref,
                                      const CMPIInstance* inst, const char** props) {
  (void)mi, (void)ctx, (void)rslt, (void)ref, (void)inst, (void)props;
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}
static CMPIStatus CProvDeleteInstance(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                      const CMPIResult* rslt, const CMPIObjectPath* ref) {
  (void)mi, (void)ctx, (void)rslt, (void)ref;
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}
static CMPIStatus CProvExecQuery(CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt,
                                 const CMPIObjectPath* ref, const char* q, const char* l) {
  (void)mi, (void)ctx, (void)rslt, (void)ref, (void)q, (void)l;
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}
static CMPIStatus CProvMethodCleanup(CMPIMethodMI* mi, const CMPIContext* ctx, CMPIBoolean t) {
  (void)mi, (void)ctx, (void)t;
  CMReturn(CMPI_RC_OK);
}
static CMPIStatus CProvInvokeMethod(CMPIMethodMI* mi, const CMPIContext* ctx,
                                    const CMPIResult* rslt, const CMPIObjectPath* ref,
                                    const char* method, const CMPIArgs* in, CMPIArgs* out) {
  CMPIStatus st = {CMPI_RC_OK, NULL};
  CMPIData d = CMGetArg(in, "Text", &st);
  CMPIUint32 rv = 0;
  (void)mi, (void)ctx, (void)ref, (void)method;
  if (st.rc != CMPI_RC_OK || d.type != CMPI_string || CMIsNullValue(d)) {
    CMSetStatusWithChars(c_broker, &st, CMPI_RC_ERR_INVALID_PARAMETER, "Text missing");
    return st;
  }
  CMAddArg(out, "Echo", CMGetCharPtr(d.value.string), CMPI_chars);
  rv = 4096;
  CMReturnData(rslt, &rv, CMPI_uint32);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMInstanceMIStub(CProv, CProv, c_broker, CMNoHook) CMMethodMIStub(CProv, CProv, c_broker, CMNoHook)
