/*
 * SLPv2 user agent: the source interface of the standard SLP C API for the calls this
 * system makes (open, interface association, service and attribute requests, close).
 *
 * Only synchronous handles are offered: SLPOpen with isAsync = SLP_TRUE answers
 * SLP_NOT_IMPLEMENTED. A request multicasts to 239.255.255.253 port 427 with the
 * multicast convergence algorithm and returns once it has converged or its total wait
 * has run out; every callback has run by then. SLPFindAttrs for a service URL that an
 * earlier SLPFindSrvs on the same handle reported goes to the agent that reported it
 * by unicast first, and falls back to multicast when that agent does not answer within
 * the first wait. The callback gets each result with
 * SLP_OK, then one last call with SLP_LAST_CALL and a null result (not when it returned
 * SLP_FALSE earlier, which stops the request). A handle is used by one thread at a time.
 */
#ifndef ORV_SLP_H
#define ORV_SLP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SLP_LAST_CALL = 1,
  SLP_OK = 0,
  SLP_LANGUAGE_NOT_SUPPORTED = -1,
  SLP_PARSE_ERROR = -2,
  SLP_INVALID_REGISTRATION = -3,
  SLP_SCOPE_NOT_SUPPORTED = -4,
  SLP_AUTHENTICATION_ABSENT = -6,
  SLP_AUTHENTICATION_FAILED = -7,
  SLP_INVALID_UPDATE = -13,
  SLP_REFRESH_REJECTED = -15,
  SLP_NOT_IMPLEMENTED = -17,
  SLP_BUFFER_OVERFLOW = -18,
  SLP_NETWORK_TIMED_OUT = -19,
  SLP_NETWORK_INIT_FAILED = -20,
  SLP_MEMORY_ALLOC_FAILED = -21,
  SLP_PARAMETER_BAD = -22,
  SLP_NETWORK_ERROR = -23,
  SLP_INTERNAL_SYSTEM_ERROR = -24,
  SLP_HANDLE_IN_USE = -25,
  SLP_TYPE_ERROR = -26
} SLPError;

typedef enum { SLP_FALSE = 0, SLP_TRUE = 1 } SLPBoolean;

typedef void* SLPHandle;

/* One service URL found (SLP_OK), or the last call (SLP_LAST_CALL, pcSrvURL null), or a
 * failure of the request (a negative code, pcSrvURL null). Return SLP_FALSE to stop. */
typedef SLPBoolean (*SLPSrvURLCallback)(SLPHandle hSLP, const char* pcSrvURL,
                                        unsigned short sLifetime, SLPError errCode, void* pvCookie);

/* One attribute list found, as "(name=value),(name=value),keyword" text. */
typedef SLPBoolean (*SLPAttrCallback)(SLPHandle hSLP, const char* pcAttrList, SLPError errCode,
                                      void* pvCookie);

/* pcLang: an RFC 1766 language tag, or null / "" for "en". */
SLPError SLPOpen(const char* pcLang, SLPBoolean isAsync, SLPHandle* phSLP);

void SLPClose(SLPHandle hSLP);

/* Restricts the handle's requests to the local interface(s) that carry the given IPv4
 * address(es) (a comma-separated list; the first one is used): requests are sent from
 * that address and multicast out of that interface. */
SLPError SLPAssociateIFList(SLPHandle hSLP, const char* McastIFList);

/* pcScopeList "" or null: the default scope ("DEFAULT"). pcSearchFilter "" or null: none. */
SLPError SLPFindSrvs(SLPHandle hSLP, const char* pcServiceType, const char* pcScopeList,
                     const char* pcSearchFilter, SLPSrvURLCallback callback, void* pvCookie);

/* pcURLOrServiceType: a service URL or a service type. pcAttrIds "" or null: all. */
SLPError SLPFindAttrs(SLPHandle hSLP, const char* pcURLOrServiceType, const char* pcScopeList,
                      const char* pcAttrIds, SLPAttrCallback callback, void* pvCookie);

#ifdef __cplusplus
}
#endif

#endif /* ORV_SLP_H */
