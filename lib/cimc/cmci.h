/*
 * cmci.h - the C CIM client interface: a client object with a function table of CIM
 * operations, carried as CIM-XML over HTTP or HTTPS (libcurl).
 *
 * Every operation reports through a CMPIStatus (rc may be NULL):
 *  - CMPI_RC_OK on success;
 *  - the CIM status code and the server's description when the answer is a CIM error;
 *  - CMPI_RC_ERR_ACCESS_DENIED when the server refuses the login (HTTP 401);
 *  - CMPI_RC_ERR_FAILED with a message for transport failures (no connection, TLS
 *    verification, time-out, HTTP error status) and for answers that cannot be decoded;
 *    when the server's certificate did not pass the check (untrusted, wrong name, or the
 *    trust store unreadable) the message begins with CMCI_MSG_CERT_NOT_VERIFIED.
 * A status message is a new CMPIString owned by the caller (CMRelease it).
 *
 * Objects returned (clients, enumerations, instances, paths, classes) belong to the
 * caller, who releases them. Operations this client does not carry answer
 * CMPI_RC_ERR_NOT_SUPPORTED.
 */
#ifndef CMCI_H
#define CMCI_H

#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "cmpi_native.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CMCIClient CMCIClient;
typedef struct _CMCIClientFT CMCIClientFT;
typedef struct _CMPIConstClass CMPIConstClass;
typedef struct _CMPIConstClassFT CMPIConstClassFT;

/* Certificate checking of HTTPS connections (cmciConnect2). */
#define CMCI_VERIFY_NONE 0
#define CMCI_VERIFY_PEER 1

/* The start of a status message for a server certificate that did not pass the check;
   callers test for it to tell a trust problem from other transport failures. */
#define CMCI_MSG_CERT_NOT_VERIFIED "server certificate not verified"

struct _CMCIClient {
  void* hdl;
  CMCIClientFT* ft;
};

struct _CMCIClientFT {
  int ftVersion;
  CMPIStatus (*release)(CMCIClient* cl);
  CMCIClient* (*clone)(CMCIClient* cl, CMPIStatus* rc);
  CMPIInstance* (*getInstance)(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                               char** properties, CMPIStatus* rc);
  CMPIObjectPath* (*createInstance)(CMCIClient* cl, CMPIObjectPath* op, CMPIInstance* inst,
                                    CMPIStatus* rc);
  CMPIStatus (*setInstance)(CMCIClient* cl, CMPIObjectPath* op, CMPIInstance* inst, CMPIFlags flags,
                            char** properties);
  CMPIStatus (*deleteInstance)(CMCIClient* cl, CMPIObjectPath* op);
  CMPIEnumeration* (*execQuery)(CMCIClient* cl, CMPIObjectPath* op, const char* query,
                                const char* lang, CMPIStatus* rc);
  /* Enumeration of CMPIObjectPath. */
  CMPIEnumeration* (*enumInstanceNames)(CMCIClient* cl, CMPIObjectPath* op, CMPIStatus* rc);
  /* Enumeration of CMPIInstance (each with its path). Flags: CMPI_FLAG_LocalOnly,
     CMPI_FLAG_DeepInheritance, CMPI_FLAG_IncludeQualifiers, CMPI_FLAG_IncludeClassOrigin. */
  CMPIEnumeration* (*enumInstances)(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                    char** properties, CMPIStatus* rc);
  CMPIEnumeration* (*associators)(CMCIClient* cl, CMPIObjectPath* op, const char* assocClass,
                                  const char* resultClass, const char* role, const char* resultRole,
                                  CMPIFlags flags, char** properties, CMPIStatus* rc);
  CMPIEnumeration* (*associatorNames)(CMCIClient* cl, CMPIObjectPath* op, const char* assocClass,
                                      const char* resultClass, const char* role,
                                      const char* resultRole, CMPIStatus* rc);
  CMPIEnumeration* (*references)(CMCIClient* cl, CMPIObjectPath* op, const char* resultClass,
                                 const char* role, CMPIFlags flags, char** properties,
                                 CMPIStatus* rc);
  CMPIEnumeration* (*referenceNames)(CMCIClient* cl, CMPIObjectPath* op, const char* resultClass,
                                     const char* role, CMPIStatus* rc);
  /* The method's return value; out parameters are added to out (when not NULL). */
  CMPIData (*invokeMethod)(CMCIClient* cl, CMPIObjectPath* op, const char* method, CMPIArgs* in,
                           CMPIArgs* out, CMPIStatus* rc);
  CMPIStatus (*setProperty)(CMCIClient* cl, CMPIObjectPath* op, const char* name, CMPIValue* value,
                            CMPIType type);
  CMPIData (*getProperty)(CMCIClient* cl, CMPIObjectPath* op, const char* name, CMPIStatus* rc);
  CMPIConstClass* (*getClass)(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                              char** properties, CMPIStatus* rc);
  /* Enumeration of CMPIObjectPath (namespace and class name). With
     CMPI_FLAG_DeepInheritance every subclass, else only the direct ones. */
  CMPIEnumeration* (*enumClassNames)(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                     CMPIStatus* rc);
  CMPIEnumeration* (*enumClasses)(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                  CMPIStatus* rc);
};

/* A class definition as the server sent it. */
struct _CMPIConstClass {
  void* hdl;
  CMPIConstClassFT* ft;
};

struct _CMPIConstClassFT {
  int ftVersion;
  CMPIStatus (*release)(CMPIConstClass* cc);
  CMPIConstClass* (*clone)(CMPIConstClass* cc, CMPIStatus* rc);
  CMPIString* (*getClassName)(CMPIConstClass* cc, CMPIStatus* rc);
  CMPIString* (*getSuperClassName)(CMPIConstClass* cc, CMPIStatus* rc);
  /* The CLASS element's CIM-XML text. */
  CMPIString* (*getXml)(CMPIConstClass* cc, CMPIStatus* rc);
};

/* A client for host:port over scheme ("http" or "https"; NULL: "http"; port NULL: the
   scheme's CIM-XML port 5988 / 5989). HTTPS checks the server's certificate against the
   system's trust store. user may be NULL or "" for no login. The client only holds the
   parameters: nothing is sent until the first operation. */
CMCIClient* cmciConnect(const char* hn, const char* scheme, const char* port, const char* user,
                        const char* pwd, CMPIStatus* rc);

/* As cmciConnect, with explicit certificate checking: verifyMode CMCI_VERIFY_PEER checks
   the server's certificate and host name against trustStore (a PEM file of trusted CAs;
   NULL: the system's store; "": no trusted CA, so every HTTPS request fails
   verification); CMCI_VERIFY_NONE does not check. certFile/keyFile: a client
   certificate, or NULL. */
CMCIClient* cmciConnect2(const char* hn, const char* scheme, const char* port, const char* user,
                         const char* pwd, int verifyMode, const char* trustStore,
                         const char* certFile, const char* keyFile, CMPIStatus* rc);

/* Time limits of a client's requests in milliseconds (0 keeps a limit as it is):
   connecting (default 10 s) and a whole request (default 120 s). */
void cmciSetTimeouts(CMCIClient* cl, long connect_ms, long total_ms);

/* Who carries a client's requests: perform(ctx, easy) runs the prepared libcurl easy
   handle to its end and answers its CURLcode, as curl_easy_perform does (for instance
   over a connection pool the caller keeps). NULL: curl_easy_perform, every request on a
   connection of its own. */
typedef int (*cmciPerform)(void* ctx, void* easy);
void cmciSetPerform(CMCIClient* cl, cmciPerform perform, void* ctx);

CMPIObjectPath* newCMPIObjectPath(const char* ns, const char* cn, CMPIStatus* rc);
CMPIArgs* newCMPIArgs(CMPIStatus* rc);
CMPIString* newCMPIString(const char* data, CMPIStatus* rc);
CMPIArray* newCMPIArray(CMPICount count, CMPIType type, CMPIStatus* rc);
CMPIInstance* newCMPIInstance(CMPIObjectPath* op, CMPIStatus* rc);
CMPIDateTime* newCMPIDateTimeFromChars(const char* utcTime, CMPIStatus* rc);

#ifdef __cplusplus
}
#endif

#endif /* CMCI_H */
