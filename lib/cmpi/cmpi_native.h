/*
 * cmpi_native.h - our own implementation of the CMPI encapsulated objects.
 *
 * Ownership:
 *  - Every native_new_* / clone result belongs to the caller, who frees it
 *    with CMRelease, unless a call arena is active on the thread (see
 *    native_arena_begin): objects made by native_new_* while an arena is
 *    active belong to the arena and are freed when it ends, or earlier by
 *    CMRelease. Clones never join an arena.
 *  - Values stored into an object (setProperty, addArg, addKey,
 *    setElementAt, addEntry, returnData...) are copied; CMPI_chars values
 *    are kept as CMPI_string.
 *  - Objects handed out by getters (CMGetArg, CMGetProperty, CMGetNext,
 *    CMGetNameSpace, CMGetObjectPath, the names of getKeyAt...) stay owned
 *    by the object they came from and live as long as it; CMRelease on
 *    them does nothing, CMClone makes an independent copy.
 *  - Objects are not thread-safe; use one object from one thread at a time.
 */
#ifndef CMPI_NATIVE_H
#define CMPI_NATIVE_H

#include "cmpidt.h"
#include "cmpift.h"

#ifdef __cplusplus
extern "C" {
#endif

CMPIString* native_new_CMPIString(const char* ptr, CMPIStatus* rc);
CMPIArray* native_new_CMPIArray(CMPICount size, CMPIType type, CMPIStatus* rc);
CMPIObjectPath* native_new_CMPIObjectPath(const char* ns, const char* cn, CMPIStatus* rc);
CMPIInstance* native_new_CMPIInstance(const CMPIObjectPath* op, CMPIStatus* rc);
CMPIArgs* native_new_CMPIArgs(CMPIStatus* rc);
/* Takes over the array (a native one, as made by native_new_CMPIArray). */
CMPIEnumeration* native_new_CMPIEnumeration(CMPIArray* array, CMPIStatus* rc);
CMPIContext* native_new_CMPIContext(CMPIStatus* rc);
/* A caller-owned copy of a context, usable after the call that got it returned. */
CMPIContext* native_clone_CMPIContext(const CMPIContext* ctx);
CMPIResult* native_new_CMPIResult(CMPIStatus* rc);
CMPIDateTime* native_new_CMPIDateTime(CMPIStatus* rc);
CMPIDateTime* native_new_CMPIDateTime_fromBinary(CMPIUint64 binTime, CMPIBoolean interval,
                                                 CMPIStatus* rc);
/* The 25-character CIM datetime text; NULL with CMPI_RC_ERR_INVALID_PARAMETER if malformed. */
CMPIDateTime* native_new_CMPIDateTime_fromChars(const char* utcTime, CMPIStatus* rc);

/* What a result collected so far. Items stay owned by the result. */
CMPICount native_result_count(const CMPIResult* rslt);
CMPIData native_result_at(const CMPIResult* rslt, CMPICount index);
CMPIBoolean native_result_done(const CMPIResult* rslt);
/* A new enumeration of copies of everything the result collected. */
CMPIEnumeration* native_result_enumeration(const CMPIResult* rslt, CMPIStatus* rc);

/* A status record; the message (when msg is not NULL) is a new string owned
   by the receiver, freed by native_release_status. */
CMPIStatus native_status(CMPIrc rc, const char* msg);
void native_release_status(CMPIStatus* st);
/* The message text of a status, "" when it has none. */
const char* native_status_text(const CMPIStatus* st);

/* Deep copy and release of a value of the given type (chars become strings). */
CMPIValue native_clone_CMPIValue(CMPIType type, const CMPIValue* val, CMPIStatus* rc);
void native_release_CMPIValue(CMPIType type, CMPIValue* val);

/* Human-readable type name ("CMPIInstance", ...) of a native object, NULL if unknown. */
const char* native_type_name(const void* object);

/* Call arenas: while one is active on a thread, objects made by native_new_*
   on that thread are freed when it ends. Nestable: begin returns the one it
   replaces, end frees the current one and puts that back. */
void* native_arena_begin(void);
void native_arena_end(void* previous);
/* An arena used on threads that have none of their own (NULL: none).
   Its objects are freed by native_arena_free_fallback. */
void native_arena_set_fallback(int enabled);
void native_arena_free_fallback(void);

/* The encapsulated-object factory table backed by the functions above, for
   brokers and test harnesses. */
CMPIBrokerEncFT* native_broker_encft(void);

#ifdef __cplusplus
}
#endif

#endif /* CMPI_NATIVE_H */
