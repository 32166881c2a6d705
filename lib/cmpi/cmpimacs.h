/*
 * cmpimacs.h - CMPI 2.0 convenience macros.
 *
 * Thin wrappers over the function tables of cmpift.h, plus the status
 * helpers and the MI factory stubs that providers use.
 */
#ifndef CMPIMACS_H
#define CMPIMACS_H

#include "cmpidt.h"
#include "cmpift.h"

/* ---- status ----------------------------------------------------- */

/* Status setters take a pointer that may be NULL (the caller did not ask
   for a status); the message string is only made when it is wanted. */
static inline void CMPISetStatus_(CMPIStatus* st, int rc, CMPIString* msg) {
  if (st) {
    st->rc = (CMPIrc)rc;
    st->msg = msg;
  }
}

static inline void CMPISetStatusChars_(const CMPIBroker* mb, CMPIStatus* st, int rc,
                                       const char* chars) {
  if (st) {
    st->rc = (CMPIrc)rc;
    st->msg = mb->eft->newString(mb, chars, NULL);
  }
}

#define CMReturn(rc)                         \
  do {                                       \
    CMPIStatus stat_ = {(CMPIrc)(rc), NULL}; \
    return stat_;                            \
  } while (0)

#define CMReturnWithString(rc, str)           \
  do {                                        \
    CMPIStatus stat_ = {(CMPIrc)(rc), (str)}; \
    return stat_;                             \
  } while (0)

#define CMReturnWithChars(b, rc, chars)                  \
  do {                                                   \
    CMPIStatus stat_ = {(CMPIrc)(rc), NULL};             \
    stat_.msg = (b)->eft->newString((b), (chars), NULL); \
    return stat_;                                        \
  } while (0)

#define CMSetStatus(st, rcp) CMPISetStatus_((st), (rcp), NULL)
#define CMSetStatusWithString(st, rcp, string) CMPISetStatus_((st), (rcp), (string))
#define CMSetStatusWithChars(mb, st, rcp, chars) CMPISetStatusChars_((mb), (st), (rcp), (chars))

#ifdef CMPI_VER_200
#define CMReturnCMPIError(rslt, er)                           \
  do {                                                        \
    CMPIStatus stat_ = (rslt)->ft->returnError((rslt), (er)); \
    return stat_;                                             \
  } while (0)
#endif

/* ---- tests ------------------------------------------------------ */

#define CMIsNullObject(o) ((o) == NULL || *((void**)(o)) == NULL)
#define CMIsNullValue(v) ((v).state & CMPI_nullValue)
#define CMIsKeyValue(v) ((v).state & CMPI_keyValue)
#define CMIsArray(v) ((v).type & CMPI_ARRAY)

/* ---- every encapsulated object ---------------------------------- */

#define CMClone(o, rc) ((o)->ft->clone((o), (rc)))
#define CMRelease(o) ((o)->ft->release((o)))

/* ---- broker encapsulated-object factories ----------------------- */

#define CMNewInstance(b, c, rc) ((b)->eft->newInstance((b), (c), (rc)))
#define CMNewObjectPath(b, n, c, rc) ((b)->eft->newObjectPath((b), (n), (c), (rc)))
#define CMNewString(b, s, rc) ((b)->eft->newString((b), (s), (rc)))
#define CMNewArgs(b, rc) ((b)->eft->newArgs((b), (rc)))
#define CMNewArray(b, c, t, rc) ((b)->eft->newArray((b), (c), (t), (rc)))
#define CMNewDateTime(b, rc) ((b)->eft->newDateTime((b), (rc)))
#define CMNewDateTimeFromBinary(b, d, i, rc) ((b)->eft->newDateTimeFromBinary((b), (d), (i), (rc)))
#define CMNewDateTimeFromChars(b, d, rc) ((b)->eft->newDateTimeFromChars((b), (d), (rc)))
#define CMNewSelectExp(b, q, l, p, rc) ((b)->eft->newSelectExp((b), (q), (l), (p), (rc)))
#define CMClassPathIsA(b, p, pn, rc) ((b)->eft->classPathIsA((b), (p), (pn), (rc)))
#define CDToString(b, o, rc) ((b)->eft->toString((b), (void*)(o), (rc)))
#define CDIsOfType(b, o, t, rc) ((b)->eft->isOfType((b), (void*)(o), (t), (rc)))
#define CDGetType(b, o, rc) ((b)->eft->getType((b), (void*)(o), (rc)))
#define CMGetMessage(b, id, def, rc, parms) ((b)->eft->getMessage((b), (id), (def), (rc), parms))
#define CMLogMessage(b, severity, id, text, string) \
  ((b)->eft->logMessage((b), (severity), (id), (text), (string)))
#define CMTraceMessage(b, level, component, text, string) \
  ((b)->eft->trace((b), (level), (component), (text), (string)))
#ifdef CMPI_VER_200
#define CMNewCMPIError(b, owner, msgID, msg, sev, pc, cimStatusCode, rc) \
  ((b)->eft->newCMPIError((b), (owner), (msgID), (msg), (sev), (pc), (cimStatusCode), (rc)))
#define CMOpenMessageFile(b, mf, mfh) ((b)->eft->openMessageFile((b), (mf), (mfh)))
#define CMCloseMessageFile(b, mfh) ((b)->eft->closeMessageFile((b), (mfh)))
#define CMGetMessage2(b, id, mfh, def, rc, parms) \
  ((b)->eft->getMessage2((b), (id), (mfh), (def), (rc), parms))
#endif

/* message argument lists for CMGetMessage / CMGetMessage2 */
#define CMFmtArgs0() 0
#define CMFmtArgs1(v1) 1, v1
#define CMFmtArgs2(v1, v2) 2, v1, v2
#define CMFmtArgs3(v1, v2, v3) 3, v1, v2, v3
#define CMFmtArgs4(v1, v2, v3, v4) 4, v1, v2, v3, v4
#define CMFmtArgs5(v1, v2, v3, v4, v5) 5, v1, v2, v3, v4, v5
#define CMFmtSint(v) CMPI_sint32, ((long int)v)
#define CMFmtUint(v) CMPI_uint32, ((unsigned long int)v)
#define CMFmtSint64(v) CMPI_sint64, ((long long int)v)
#define CMFmtUint64(v) CMPI_uint64, ((unsigned long long int)v)
#define CMFmtReal(v) CMPI_real64, ((double)v)
#define CMFmtBoolean(v) CMPI_boolean, ((int)v)
#define CMFmtChars(v) CMPI_chars, ((char*)v)
#define CMFmtString(v) CMPI_string, ((CMPIString*)v)

/* ---- Instance --------------------------------------------------- */

#define CMGetProperty(i, n, rc) ((i)->ft->getProperty((i), (n), (rc)))
#define CMGetPropertyAt(i, num, s, rc) ((i)->ft->getPropertyAt((i), (num), (s), (rc)))
#define CMSetProperty(i, n, v, t) ((i)->ft->setProperty((i), (n), (CMPIValue*)(v), (t)))
#define CMGetPropertyCount(i, rc) ((i)->ft->getPropertyCount((i), (rc)))
#define CMGetObjectPath(i, rc) ((i)->ft->getObjectPath((i), (rc)))
#define CMSetPropertyFilter(i, pl, k) ((i)->ft->setPropertyFilter((i), (pl), (k)))
#ifdef CMPI_VER_200
#define CMSetObjectPath(i, obj) ((i)->ft->setObjectPath((i), (obj)))
#define CMSetPropertyWithOrigin(i, n, v, t, o) \
  ((i)->ft->setPropertyWithOrigin((i), (n), (CMPIValue*)(v), (t), (o)))
#endif

/* ---- ObjectPath ------------------------------------------------- */

#define CMSetHostname(p, n) ((p)->ft->setHostname((p), (n)))
#define CMGetHostname(p, rc) ((p)->ft->getHostname((p), (rc)))
#define CMSetNameSpace(p, n) ((p)->ft->setNameSpace((p), (n)))
#define CMGetNameSpace(p, rc) ((p)->ft->getNameSpace((p), (rc)))
#define CMSetClassName(p, n) ((p)->ft->setClassName((p), (n)))
#define CMGetClassName(p, rc) ((p)->ft->getClassName((p), (rc)))
#define CMAddKey(p, n, v, t) ((p)->ft->addKey((p), (n), (CMPIValue*)(v), (t)))
#define CMGetKey(p, n, rc) ((p)->ft->getKey((p), (n), (rc)))
#define CMGetKeyAt(p, i, n, rc) ((p)->ft->getKeyAt((p), (i), (n), (rc)))
#define CMGetKeyCount(p, rc) ((p)->ft->getKeyCount((p), (rc)))
#define CMSetNameSpaceFromObjectPath(p, s) ((p)->ft->setNameSpaceFromObjectPath((p), (s)))
#define CMSetHostAndNameSpaceFromObjectPath(p, s) \
  ((p)->ft->setHostAndNameSpaceFromObjectPath((p), (s)))
#define CMGetClassQualifier(p, q, rc) ((p)->ft->getClassQualifier((p), (q), (rc)))
#define CMGetPropertyQualifier(p, pn, q, rc) ((p)->ft->getPropertyQualifier((p), (pn), (q), (rc)))
#define CMGetMethodQualifier(p, m, q, rc) ((p)->ft->getMethodQualifier((p), (m), (q), (rc)))
#define CMGetParameterQualifier(p, m, pn, q, rc) \
  ((p)->ft->getParameterQualifier((p), (m), (pn), (q), (rc)))
#define CMObjectPathToString(p, rc) ((p)->ft->toString((p), (rc)))

/* ---- Array ------------------------------------------------------ */

#define CMGetArrayCount(a, rc) ((a)->ft->getSize((a), (rc)))
#define CMGetArrayType(a, rc) ((a)->ft->getSimpleType((a), (rc)))
#define CMGetArrayElementAt(a, n, rc) ((a)->ft->getElementAt((a), (n), (rc)))
#define CMSetArrayElementAt(a, n, v, t) ((a)->ft->setElementAt((a), (n), (CMPIValue*)(v), (t)))

/* ---- Args ------------------------------------------------------- */

#define CMAddArg(a, n, v, t) ((a)->ft->addArg((a), (n), (CMPIValue*)(v), (t)))
#define CMGetArg(a, n, rc) ((a)->ft->getArg((a), (n), (rc)))
#define CMGetArgAt(a, p, n, rc) ((a)->ft->getArgAt((a), (p), (n), (rc)))
#define CMGetArgCount(a, rc) ((a)->ft->getArgCount((a), (rc)))

/* ---- String ----------------------------------------------------- */

#define CMGetCharPtr(s) ((char*)(s)->hdl)
#define CMGetCharsPtr(st, rc) ((st)->ft->getCharPtr((st), (rc)))

/* ---- DateTime --------------------------------------------------- */

#define CMGetStringFormat(d, rc) ((d)->ft->getStringFormat((d), (rc)))
#define CMGetBinaryFormat(d, rc) ((d)->ft->getBinaryFormat((d), (rc)))
#define CMIsInterval(d, rc) ((d)->ft->isInterval((d), (rc)))

/* ---- Enumeration ------------------------------------------------ */

#define CMGetNext(n, rc) ((n)->ft->getNext((n), (rc)))
#define CMHasNext(n, rc) ((n)->ft->hasNext((n), (rc)))
#define CMToArray(n, rc) ((n)->ft->toArray((n), (rc)))

/* ---- Result ----------------------------------------------------- */

#define CMReturnData(r, v, t) ((r)->ft->returnData((r), (CMPIValue*)(v), (t)))
#define CMReturnInstance(r, i) ((r)->ft->returnInstance((r), (i)))
#define CMReturnObjectPath(r, o) ((r)->ft->returnObjectPath((r), (o)))
#define CMReturnDone(r) ((r)->ft->returnDone((r)))
#ifdef CMPI_VER_200
#define CMReturnError(r, e) ((r)->ft->returnError((r), (e)))
#endif

/* ---- Context ---------------------------------------------------- */

#define CMGetContextEntry(c, n, rc) ((c)->ft->getEntry((c), (n), (rc)))
#define CMGetContextEntryAt(c, p, n, rc) ((c)->ft->getEntryAt((c), (p), (n), (rc)))
#define CMGetContextEntryCount(c, rc) ((c)->ft->getEntryCount((c), (rc)))
#define CMAddContextEntry(c, n, v, t) ((c)->ft->addEntry((c), (n), (CMPIValue*)(v), (t)))

/* ---- SelectExp, SelectCond, SubCond, Predicate ------------------ */

#define CMGetSelExpString(s, rc) ((s)->ft->getString((s), (rc)))
#define CMEvaluateSelExp(s, i, r) ((s)->ft->evaluate((s), (i), (r)))
#define CMEvaluateSelExpUsingAccessor(s, i, p, r) \
  ((s)->ft->evaluateUsingAccessor((s), (i), (p), (r)))
#define CMGetDoc(s, rc) ((s)->ft->getDOC((s), (rc)))
#define CMGetCod(s, rc) ((s)->ft->getCOD((s), (rc)))
#define CMGetSubCondCountAndType(c, t, rc) ((c)->ft->getCountAndType((c), (t), (rc)))
#define CMGetSubCondAt(c, p, rc) ((c)->ft->getSubCondAt((c), (p), (rc)))
#define CMGetPredicateCount(s, rc) ((s)->ft->getCount((s), (rc)))
#define CMGetPredicateAt(s, p, rc) ((s)->ft->getPredicateAt((s), (p), (rc)))
#define CMGetPredicate(s, n, rc) ((s)->ft->getPredicate((s), (n), (rc)))
#define CMGetPredicateData(p, t, o, n, v) ((p)->ft->getData((p), (t), (o), (n), (v)))
#define CMEvaluatePredicateUsingAccessor(p, a, parm, rc) \
  ((p)->ft->evaluateUsingAccessor((p), (a), (parm), (rc)))

/* ---- Error ------------------------------------------------------ */

#ifdef CMPI_VER_200
#define CMGetErrorType(e, rc) ((e)->ft->getErrorType((e), (rc)))
#define CMGetOtherErrorType(e, rc) ((e)->ft->getOtherErrorType((e), (rc)))
#define CMGetOwningEntity(e, rc) ((e)->ft->getOwningEntity((e), (rc)))
#define CMGetMessageID(e, rc) ((e)->ft->getMessageID((e), (rc)))
#define CMGetErrorMessage(e, rc) ((e)->ft->getMessage((e), (rc)))
#define CMGetPerceivedSeverity(e, rc) ((e)->ft->getPerceivedSeverity((e), (rc)))
#define CMGetProbableCause(e, rc) ((e)->ft->getProbableCause((e), (rc)))
#define CMGetProbableCauseDescription(e, rc) ((e)->ft->getProbableCauseDescription((e), (rc)))
#define CMGetRecommendedActions(e, rc) ((e)->ft->getRecommendedActions((e), (rc)))
#define CMGetErrorSource(e, rc) ((e)->ft->getErrorSource((e), (rc)))
#define CMGetErrorSourceFormat(e, rc) ((e)->ft->getErrorSourceFormat((e), (rc)))
#define CMGetOtherErrorSourceFormat(e, rc) ((e)->ft->getOtherErrorSourceFormat((e), (rc)))
#define CMGetCIMStatusCode(e, rc) ((e)->ft->getCIMStatusCode((e), (rc)))
#define CMGetCIMStatusCodeDescription(e, rc) ((e)->ft->getCIMStatusCodeDescription((e), (rc)))
#define CMGetMessageArguments(e, rc) ((e)->ft->getMessageArguments((e), (rc)))
#define CMSetErrorType(e, et) ((e)->ft->setErrorType((e), (et)))
#define CMSetOtherErrorType(e, oet) ((e)->ft->setOtherErrorType((e), (oet)))
#define CMSetProbableCauseDescription(e, pcd) ((e)->ft->setProbableCauseDescription((e), (pcd)))
#define CMSetRecommendedActions(e, ra) ((e)->ft->setRecommendedActions((e), (ra)))
#define CMSetErrorSource(e, es) ((e)->ft->setErrorSource((e), (es)))
#define CMSetErrorSourceFormat(e, esf) ((e)->ft->setErrorSourceFormat((e), (esf)))
#define CMSetOtherErrorSourceFormat(e, oesf) ((e)->ft->setOtherErrorSourceFormat((e), (oesf)))
#define CMSetCIMStatusCodeDescription(e, cd) ((e)->ft->setCIMStatusCodeDescription((e), (cd)))
#define CMSetMessageArguments(e, ma) ((e)->ft->setMessageArguments((e), (ma)))
#endif

/* ---- Broker up-calls -------------------------------------------- */

#define CBGetClassification(b) ((b)->bft->brokerCapabilities)
#define CBGetBrokerCapabilities(b) ((b)->bft->brokerCapabilities)
#define CBBrokerVersion(b) ((b)->bft->brokerVersion)
#define CBBrokerName(b) ((b)->bft->brokerName)
#define CBPrepareAttachThread(b, c) ((b)->bft->prepareAttachThread((b), (c)))
#define CBAttachThread(b, c) ((b)->bft->attachThread((b), (c)))
#define CBDetachThread(b, c) ((b)->bft->detachThread((b), (c)))
#define CBDeliverIndication(b, c, n, i) ((b)->bft->deliverIndication((b), (c), (n), (i)))
#define CBEnumInstanceNames(b, c, p, rc) ((b)->bft->enumerateInstanceNames((b), (c), (p), (rc)))
#define CBEnumInstances(b, c, p, pr, rc) ((b)->bft->enumerateInstances((b), (c), (p), (pr), (rc)))
#define CBGetInstance(b, c, p, pr, rc) ((b)->bft->getInstance((b), (c), (p), (pr), (rc)))
#define CBCreateInstance(b, c, p, i, rc) ((b)->bft->createInstance((b), (c), (p), (i), (rc)))
#define CBModifyInstance(b, c, p, i, pr) ((b)->bft->modifyInstance((b), (c), (p), (i), (pr)))
#define CBSetInstance(b, c, p, i, pr) ((b)->bft->modifyInstance((b), (c), (p), (i), (pr)))
#define CBDeleteInstance(b, c, p) ((b)->bft->deleteInstance((b), (c), (p)))
#define CBExecQuery(b, c, p, q, l, rc) ((b)->bft->execQuery((b), (c), (p), (q), (l), (rc)))
#define CBAssociators(b, c, p, acl, rcl, r, rr, pr, rc) \
  ((b)->bft->associators((b), (c), (p), (acl), (rcl), (r), (rr), (pr), (rc)))
#define CBAssociatorNames(b, c, p, acl, rcl, r, rr, rc) \
  ((b)->bft->associatorNames((b), (c), (p), (acl), (rcl), (r), (rr), (rc)))
#define CBReferences(b, c, p, acl, r, pr, rc) \
  ((b)->bft->references((b), (c), (p), (acl), (r), (pr), (rc)))
#define CBReferenceNames(b, c, p, acl, r, rc) \
  ((b)->bft->referenceNames((b), (c), (p), (acl), (r), (rc)))
#define CBInvokeMethod(b, c, p, m, ai, ao, rc) \
  ((b)->bft->invokeMethod((b), (c), (p), (m), (ai), (ao), (rc)))
#define CBSetProperty(b, c, p, n, v, t) \
  ((b)->bft->setProperty((b), (c), (p), (n), (CMPIValue*)(v), (t)))
#define CBGetProperty(b, c, p, n, rc) ((b)->bft->getProperty((b), (c), (p), (n), (rc)))

/* ---- MI factory stubs ------------------------------------------- */

#define CMNoHook
#define CMNoHook2(a, b)

#define CMInstanceMIStub(pfx, pn, broker, hook)                                                  \
  static CMPIInstanceMIFT instMIFT__ = {                                                         \
      CMPICurrentVersion,     CMPICurrentVersion,  "instance" #pn,   pfx##Cleanup,               \
      pfx##EnumInstanceNames, pfx##EnumInstances,  pfx##GetInstance, pfx##CreateInstance,        \
      pfx##ModifyInstance,    pfx##DeleteInstance, pfx##ExecQuery,                               \
  };                                                                                             \
  CMPI_EXTERN_C CMPIInstanceMI* pn##_Create_InstanceMI(const CMPIBroker* brkr,                   \
                                                       const CMPIContext* ctx, CMPIStatus* rc) { \
    static CMPIInstanceMI mi = {NULL, &instMIFT__};                                              \
    (void)ctx;                                                                                   \
    (void)rc;                                                                                    \
    broker = brkr;                                                                               \
    hook;                                                                                        \
    return &mi;                                                                                  \
  }

#define CMAssociationMIStub(pfx, pn, broker, hook)                                          \
  static CMPIAssociationMIFT assocMIFT__ = {                                                \
      CMPICurrentVersion, CMPICurrentVersion,   "association" #pn, pfx##AssociationCleanup, \
      pfx##Associators,   pfx##AssociatorNames, pfx##References,   pfx##ReferenceNames,     \
  };                                                                                        \
  CMPI_EXTERN_C CMPIAssociationMI* pn##_Create_AssociationMI(                               \
      const CMPIBroker* brkr, const CMPIContext* ctx, CMPIStatus* rc) {                     \
    static CMPIAssociationMI mi = {NULL, &assocMIFT__};                                     \
    (void)ctx;                                                                              \
    (void)rc;                                                                               \
    broker = brkr;                                                                          \
    hook;                                                                                   \
    return &mi;                                                                             \
  }

#define CMMethodMIStub(pfx, pn, broker, hook)                                                      \
  static CMPIMethodMIFT methMIFT__ = {                                                             \
      CMPICurrentVersion, CMPICurrentVersion, "method" #pn, pfx##MethodCleanup, pfx##InvokeMethod, \
  };                                                                                               \
  CMPI_EXTERN_C CMPIMethodMI* pn##_Create_MethodMI(const CMPIBroker* brkr, const CMPIContext* ctx, \
                                                   CMPIStatus* rc) {                               \
    static CMPIMethodMI mi = {NULL, &methMIFT__};                                                  \
    (void)ctx;                                                                                     \
    (void)rc;                                                                                      \
    broker = brkr;                                                                                 \
    hook;                                                                                          \
    return &mi;                                                                                    \
  }

#ifdef CMPI_VER_200
#define CMPropertyMIStub(pfx, pn, broker, hook)                                                  \
  static CMPIPropertyMIFT propMIFT__ = {                                                         \
      CMPICurrentVersion,         CMPICurrentVersion, "property" #pn,                            \
      pfx##PropertyCleanup,       pfx##SetProperty,   pfx##GetProperty,                          \
      pfx##SetPropertyWithOrigin,                                                                \
  };                                                                                             \
  CMPI_EXTERN_C CMPIPropertyMI* pn##_Create_PropertyMI(const CMPIBroker* brkr,                   \
                                                       const CMPIContext* ctx, CMPIStatus* rc) { \
    static CMPIPropertyMI mi = {NULL, &propMIFT__};                                              \
    (void)ctx;                                                                                   \
    (void)rc;                                                                                    \
    broker = brkr;                                                                               \
    hook;                                                                                        \
    return &mi;                                                                                  \
  }
#else
#define CMPropertyMIStub(pfx, pn, broker, hook)                                                  \
  static CMPIPropertyMIFT propMIFT__ = {                                                         \
      CMPICurrentVersion,   CMPICurrentVersion, "property" #pn,                                  \
      pfx##PropertyCleanup, pfx##SetProperty,   pfx##GetProperty,                                \
  };                                                                                             \
  CMPI_EXTERN_C CMPIPropertyMI* pn##_Create_PropertyMI(const CMPIBroker* brkr,                   \
                                                       const CMPIContext* ctx, CMPIStatus* rc) { \
    static CMPIPropertyMI mi = {NULL, &propMIFT__};                                              \
    (void)ctx;                                                                                   \
    (void)rc;                                                                                    \
    broker = brkr;                                                                               \
    hook;                                                                                        \
    return &mi;                                                                                  \
  }
#endif

#define CMIndicationMIStub(pfx, pn, broker, hook)                                 \
  static CMPIIndicationMIFT indMIFT__ =                                           \
      {                                                                           \
          CMPICurrentVersion,      CMPICurrentVersion,    "Indication" #pn,       \
          pfx##IndicationCleanup,  pfx##AuthorizeFilter,  pfx##MustPoll,          \
          pfx##ActivateFilter,     pfx##DeActivateFilter, pfx##EnableIndications, \
          pfx##DisableIndications,                                                \
  };                                                                              \
  CMPI_EXTERN_C CMPIIndicationMI* pn##_Create_IndicationMI(                       \
      const CMPIBroker* brkr, const CMPIContext* ctx, CMPIStatus* rc) {           \
    static CMPIIndicationMI mi = {NULL, &indMIFT__};                              \
    (void)ctx;                                                                    \
    (void)rc;                                                                     \
    broker = brkr;                                                                \
    hook;                                                                         \
    return &mi;                                                                   \
  }

#endif /* CMPIMACS_H */
