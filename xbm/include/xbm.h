/*
 * xbm.h - the C interface of the XB messaging client library (libxbm_r).
 *
 * Version 9.4.0 of the interface.  The structures and the verbs below are the
 * whole contract between an application and the client library: an
 * application fills a structure, passes its address to a verb, and reads the
 * outputs back from the same structure.  Constants are in xbmc.h.
 *
 * Conventions
 * - Every structure begins with a four-character StrucId and a Version
 *   (the channel definition is the one exception: it begins with the channel
 *   name).  Fields added in a later version are read by the library only when
 *   the structure declares that version or a higher one.
 * - Fixed-width character fields are not NUL-terminated when the text fills
 *   them; shorter texts end with a NUL or are padded with blanks.
 * - Pointer fields have a companion Offset field: the library uses the pointer
 *   when it is set and otherwise the offset from the start of the structure.
 * - Every verb ends by setting *pCompCode (XBCC_OK, XBCC_WARNING or
 *   XBCC_FAILED) and *pReason (an XBRC_ value).
 * - The library is thread-safe (this is its threaded variant): a connection
 *   handle may be used from any thread, one call at a time.  Callbacks run on
 *   threads owned by the library.
 *
 * Environment variables read by the library
 *   XBM_RUNTIME_DIR      directory of the local queue managers' sockets
 *                        (default $XDG_RUNTIME_DIR/xbm, else /tmp/xbm-<uid>)
 *   XBSERVER             client channel definition "CHANNEL/TCP/host(port)"
 *   XBCCDT               location of a client channel definition table: a
 *                        JSON file {"channels": [{"name": ..., "queueManager":
 *                        ..., "connectionName": "host(port),..."}]}
 *   XBM_CALL_TIMEOUT_MS  how long a call waits for the queue manager's reply
 *                        beyond its own wait interval (default 10000); past
 *                        it the connection counts as broken
 *   XBS_NO_SYNC_SIGNAL_HANDLING  "true": the library installs no synchronous
 *                        signal handlers
 */
#ifndef XBM_H
#define XBM_H

#include <stdint.h>

#include "xbmc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XBM_VERSION_MAJOR 9
#define XBM_VERSION_MINOR 4
#define XBM_VERSION_PATCH 0
#define XBM_VERSION_TEXT "9.4.0"

/* ------------------------------------------------------------------------ */
/* Elementary types                                                          */
/* ------------------------------------------------------------------------ */

typedef int32_t XBLONG;   /* every integer field and argument */
typedef int64_t XBINT64;  /* 64-bit integers and message handles */
typedef char XBCHAR;      /* text bytes; no code-page conversion */
typedef uint8_t XBBYTE;   /* binary bytes (identifiers, tokens) */
typedef void* XBPTR;      /* pointer to data of any kind */
typedef XBLONG XBHCONN;   /* connection handle */
typedef XBLONG XBHOBJ;    /* object handle */
typedef XBINT64 XBHMSG;   /* message handle */

typedef XBCHAR XBCHAR4[4];
typedef XBCHAR XBCHAR8[8];
typedef XBCHAR XBCHAR12[12];
typedef XBCHAR XBCHAR20[20];
typedef XBCHAR XBCHAR28[28];
typedef XBCHAR XBCHAR32[32];
typedef XBCHAR XBCHAR48[48];
typedef XBCHAR XBCHAR64[64];
typedef XBCHAR XBCHAR128[128];
typedef XBCHAR XBCHAR256[256];
typedef XBCHAR XBCHAR264[264];

typedef XBBYTE XBBYTE16[16];
typedef XBBYTE XBBYTE24[24];
typedef XBBYTE XBBYTE32[32];
typedef XBBYTE XBBYTE40[40];
typedef XBBYTE XBBYTE128[128];

/* Handle values */
#define XBHC_UNUSABLE_HCONN_VALUE (-1)
#define XBHO_UNUSABLE_HOBJ_VALUE (-1)

/* ------------------------------------------------------------------------ */
/* XBCHARV - variable-length string                                          */
/* ------------------------------------------------------------------------ */
/* Input: VSPtr (or VSOffset) addresses VSLength bytes.  Output: the library
 * writes at most VSBufSize bytes at VSPtr and sets VSLength to the length of
 * the whole value (which may exceed VSBufSize; the value is then cut). */
typedef struct tagXBCHARV {
  XBPTR VSPtr;      /* address of the string */
  XBLONG VSOffset;  /* offset of the string from the start of the structure */
  XBLONG VSBufSize; /* size of the buffer at VSPtr, for output */
  XBLONG VSLength;  /* length of the string */
  XBLONG VSCCSID;   /* coded character set of the string */
} XBCHARV;

/* ------------------------------------------------------------------------ */
/* XBCD - client channel definition                                          */
/* ------------------------------------------------------------------------ */
/* Version 11.  StrucLength is 1984; applications allocate XBCD_ALLOCATION
 * bytes so that a later version may grow into the block. */
#define XBCD_VERSION_11 11
#define XBCD_CURRENT_VERSION 11
#define XBCD_LENGTH_11 1984
#define XBCD_CURRENT_LENGTH 1984
#define XBCD_ALLOCATION 1992

typedef struct tagXBCD {
  XBCHAR20 ChannelName;          /* channel name */
  XBLONG Version;                /* structure version */
  XBLONG ChannelType;            /* XBCHT_ */
  XBLONG TransportType;          /* XBXPT_ */
  XBCHAR64 Desc;                 /* description */
  XBCHAR48 QMgrName;             /* queue manager name */
  XBCHAR48 XmitQName;            /* transmission queue name */
  XBCHAR20 ShortConnectionName;  /* first 20 bytes of the connection name */
  XBCHAR20 MCAName;              /* reserved */
  XBCHAR8 ModeName;              /* LU 6.2 mode name */
  XBCHAR64 TpName;               /* LU 6.2 transaction program name */
  XBLONG BatchSize;              /* batch size */
  XBLONG DiscInterval;           /* disconnect interval, seconds */
  XBLONG ShortRetryCount;        /* short retry count */
  XBLONG ShortRetryInterval;     /* short retry interval */
  XBLONG LongRetryCount;         /* long retry count */
  XBLONG LongRetryInterval;      /* long retry interval */
  XBCHAR128 SecurityExit;        /* security exit name */
  XBCHAR128 MsgExit;             /* message exit name */
  XBCHAR128 SendExit;            /* send exit name */
  XBCHAR128 ReceiveExit;         /* receive exit name */
  XBLONG SeqNumberWrap;          /* highest sequence number */
  XBLONG MaxMsgLength;           /* maximum message length */
  XBLONG PutAuthority;           /* XBPA_ */
  XBLONG DataConversion;         /* XBCDC_ */
  XBCHAR32 SecurityUserData;     /* security exit user data */
  XBCHAR32 MsgUserData;          /* message exit user data */
  XBCHAR32 SendUserData;         /* send exit user data */
  XBCHAR32 ReceiveUserData;      /* receive exit user data */
  XBCHAR12 UserIdentifier;       /* user identifier */
  XBCHAR12 Password;             /* password (obsolete; use XBCSP) */
  XBCHAR12 MCAUserIdentifier;    /* MCA user identifier */
  XBLONG MCAType;                /* XBMCAT_ */
  XBCHAR264 ConnectionName;      /* "host(port)", comma-separated list allowed */
  XBCHAR12 RemoteUserIdentifier; /* remote user identifier */
  XBCHAR12 RemotePassword;       /* remote password */
  XBCHAR128 MsgRetryExit;        /* message retry exit name */
  XBCHAR32 MsgRetryUserData;     /* message retry exit user data */
  XBLONG MsgRetryCount;          /* message retry count */
  XBLONG MsgRetryInterval;       /* message retry interval, milliseconds */
  XBLONG HeartbeatInterval;      /* heartbeat interval, seconds */
  XBLONG BatchInterval;          /* batch interval, milliseconds */
  XBLONG NonPersistentMsgSpeed;  /* XBNPMS_ */
  XBLONG StrucLength;            /* XBCD_LENGTH_11 */
  XBLONG ExitNameLength;         /* length of an exit name */
  XBLONG ExitDataLength;         /* length of exit user data */
  XBLONG MsgExitsDefined;        /* number of message exits */
  XBLONG SendExitsDefined;       /* number of send exits */
  XBLONG ReceiveExitsDefined;    /* number of receive exits */
  XBPTR MsgExitPtr;              /* message exit names */
  XBPTR MsgUserDataPtr;          /* message exit user data */
  XBPTR SendExitPtr;             /* send exit names */
  XBPTR SendUserDataPtr;         /* send exit user data */
  XBPTR ReceiveExitPtr;          /* receive exit names */
  XBPTR ReceiveUserDataPtr;      /* receive exit user data */
  XBPTR ClusterPtr;              /* cluster names */
  XBLONG ClustersDefined;        /* number of cluster names */
  XBLONG NetworkPriority;        /* network priority */
  XBLONG LongMCAUserIdLength;    /* length of the long MCA user id */
  XBLONG LongRemoteUserIdLength; /* length of the long remote user id */
  XBPTR LongMCAUserIdPtr;        /* long MCA user id */
  XBPTR LongRemoteUserIdPtr;     /* long remote user id */
  XBBYTE40 MCASecurityId;        /* MCA security id */
  XBBYTE40 RemoteSecurityId;     /* remote security id */
  XBCHAR32 SSLCipherSpec;        /* TLS cipher suite name */
  XBPTR SSLPeerNamePtr;          /* TLS peer name */
  XBLONG SSLPeerNameLength;      /* length of the TLS peer name */
  XBLONG SSLClientAuth;          /* XBSCA_ */
  XBLONG KeepAliveInterval;      /* keep-alive interval, XBKAI_AUTO */
  XBCHAR48 LocalAddress;         /* local communications address */
  XBLONG BatchHeartbeat;         /* batch heartbeat, milliseconds */
  XBLONG HdrCompList[2];         /* header compression, XBCOMPRESS_ */
  XBLONG MsgCompList[16];        /* message compression, XBCOMPRESS_ */
  XBLONG CLWLChannelRank;        /* cluster workload channel rank */
  XBLONG CLWLChannelPriority;    /* cluster workload channel priority */
  XBLONG CLWLChannelWeight;      /* cluster workload channel weight */
  XBLONG ChannelMonitoring;      /* channel monitoring */
  XBLONG ChannelStatistics;      /* channel statistics */
  XBLONG SharingConversations;   /* conversations per socket */
  XBLONG PropertyControl;        /* XBPROP_ */
  XBLONG MaxInstances;           /* maximum server-connection instances */
  XBLONG MaxInstancesPerClient;  /* maximum instances per client */
  XBLONG ClientChannelWeight;    /* client channel weight */
  XBLONG ConnectionAffinity;     /* XBCAFTY_ */
  XBLONG BatchDataLimit;         /* batch data limit, kilobytes */
  XBLONG UseDLQ;                 /* XBUSEDLQ_ */
  XBLONG DefReconnect;           /* XBRCN_ */
  XBCHAR64 CertificateLabel;     /* certificate label */
} XBCD;

/* ------------------------------------------------------------------------ */
/* XBSCO - TLS configuration options                                         */
/* ------------------------------------------------------------------------ */
#define XBSCO_STRUC_ID "SCO "
#define XBSCO_VERSION_5 5
#define XBSCO_VERSION_6 6
#define XBSCO_CURRENT_VERSION 6
#define XBSCO_LENGTH 648

typedef struct tagXBSCO {
  XBCHAR4 StrucId;                  /* "SCO " */
  XBLONG Version;                   /* structure version */
  XBCHAR256 KeyRepository;          /* key repository location */
  XBCHAR256 CryptoHardware;         /* cryptographic hardware configuration */
  XBLONG AuthInfoRecCount;          /* number of authentication records */
  XBLONG AuthInfoRecOffset;         /* offset of the first record */
  XBPTR AuthInfoRecPtr;             /* address of the first record */
  XBLONG KeyResetCount;             /* bytes before the secret key is reset */
  XBLONG FipsRequired;              /* 1: FIPS-certified algorithms only */
  XBLONG EncryptionPolicySuiteB[4]; /* suite B policy */
  XBLONG CertificateValPolicy;      /* certificate validation policy */
  XBCHAR64 CertificateLabel;        /* certificate label */
  XBPTR KeyRepoPasswordPtr;         /* key repository password (version 6) */
  XBLONG KeyRepoPasswordOffset;     /* offset of the password (version 6) */
  XBLONG KeyRepoPasswordLength;     /* length of the password (version 6) */
} XBSCO;

/* ------------------------------------------------------------------------ */
/* XBCSP - security parameters                                               */
/* ------------------------------------------------------------------------ */
#define XBCSP_STRUC_ID "CSP "
#define XBCSP_VERSION_1 1
#define XBCSP_VERSION_2 2
#define XBCSP_VERSION_3 3
#define XBCSP_CURRENT_VERSION 3
#define XBCSP_LENGTH 104

typedef struct tagXBCSP {
  XBCHAR4 StrucId;           /* "CSP " */
  XBLONG Version;            /* structure version */
  XBLONG AuthenticationType; /* XBCSP_AUTH_ */
  XBBYTE Reserved1[4];       /* reserved */
  XBPTR CSPUserIdPtr;        /* user id */
  XBLONG CSPUserIdOffset;    /* offset of the user id */
  XBLONG CSPUserIdLength;    /* length of the user id */
  XBBYTE Reserved2[8];       /* reserved */
  XBPTR CSPPasswordPtr;      /* password */
  XBLONG CSPPasswordOffset;  /* offset of the password */
  XBLONG CSPPasswordLength;  /* length of the password */
  XBBYTE Reserved3[8];       /* reserved */
  XBPTR InitialKeyPtr;       /* initial key (version 2) */
  XBLONG InitialKeyOffset;   /* offset of the initial key (version 2) */
  XBLONG InitialKeyLength;   /* length of the initial key (version 2) */
  XBPTR TokenPtr;            /* authentication token (version 3) */
  XBLONG TokenOffset;        /* offset of the token (version 3) */
  XBLONG TokenLength;        /* length of the token (version 3) */
  XBBYTE Reserved4[8];       /* reserved */
} XBCSP;

/* ------------------------------------------------------------------------ */
/* XBBNO - balancing parameters                                              */
/* ------------------------------------------------------------------------ */
#define XBBNO_STRUC_ID "BNO "
#define XBBNO_VERSION_1 1
#define XBBNO_CURRENT_VERSION 1
#define XBBNO_LENGTH 20

typedef struct tagXBBNO {
  XBCHAR4 StrucId; /* "BNO " */
  XBLONG Version;  /* structure version */
  XBLONG ApplType; /* application type */
  XBLONG Timeout;  /* rebalancing timeout */
  XBLONG Options;  /* balancing options */
} XBBNO;

/* ------------------------------------------------------------------------ */
/* XBCNO - connection options                                                */
/* ------------------------------------------------------------------------ */
#define XBCNO_STRUC_ID "CNO "
#define XBCNO_VERSION_1 1
#define XBCNO_VERSION_2 2 /* ClientConnPtr, ClientConnOffset */
#define XBCNO_VERSION_3 3 /* ConnTag */
#define XBCNO_VERSION_4 4 /* SSLConfigPtr, SSLConfigOffset */
#define XBCNO_VERSION_5 5 /* ConnectionId, SecurityParmsPtr, SecurityParmsOffset */
#define XBCNO_VERSION_6 6 /* CCDTUrlPtr, CCDTUrlOffset, CCDTUrlLength */
#define XBCNO_VERSION_7 7 /* ApplName */
#define XBCNO_VERSION_8 8 /* BalanceParmsPtr, BalanceParmsOffset */
#define XBCNO_CURRENT_VERSION 8

typedef struct tagXBCNO {
  XBCHAR4 StrucId;            /* "CNO " */
  XBLONG Version;             /* structure version */
  XBLONG Options;             /* XBCNO_ */
  XBLONG ClientConnOffset;    /* offset of the channel definition */
  XBPTR ClientConnPtr;        /* channel definition (XBCD) */
  XBBYTE128 ConnTag;          /* connection tag */
  XBPTR SSLConfigPtr;         /* TLS options (XBSCO) */
  XBLONG SSLConfigOffset;     /* offset of the TLS options */
  XBBYTE24 ConnectionId;      /* output: unique connection identifier */
  XBLONG SecurityParmsOffset; /* offset of the security parameters */
  XBPTR SecurityParmsPtr;     /* security parameters (XBCSP) */
  XBPTR CCDTUrlPtr;           /* location of a channel definition table */
  XBLONG CCDTUrlOffset;       /* offset of the location */
  XBLONG CCDTUrlLength;       /* length of the location */
  XBBYTE Reserved[8];         /* reserved */
  XBCHAR28 ApplName;          /* application name */
  XBBYTE Reserved2[4];        /* reserved */
  XBPTR BalanceParmsPtr;      /* balancing parameters (XBBNO) */
  XBLONG BalanceParmsOffset;  /* offset of the balancing parameters */
  XBBYTE Reserved3[4];        /* reserved */
} XBCNO;

/* ------------------------------------------------------------------------ */
/* XBOD - object descriptor                                                  */
/* ------------------------------------------------------------------------ */
#define XBOD_STRUC_ID "OD  "
#define XBOD_VERSION_1 1
#define XBOD_VERSION_2 2
#define XBOD_VERSION_3 3
#define XBOD_VERSION_4 4 /* ObjectString, SelectionString, ResObjectString, ResolvedType */
#define XBOD_CURRENT_VERSION 4

typedef struct tagXBOD {
  XBCHAR4 StrucId;             /* "OD  " */
  XBLONG Version;              /* structure version */
  XBLONG ObjectType;           /* XBOT_ */
  XBCHAR48 ObjectName;         /* in: object name; out: dynamic queue name */
  XBCHAR48 ObjectQMgrName;     /* object queue manager name */
  XBCHAR48 DynamicQName;       /* model for a dynamic queue name, "*" at the end */
  XBCHAR12 AlternateUserId;    /* alternate user id */
  XBLONG RecsPresent;          /* distribution list records (unsupported, 0) */
  XBLONG KnownDestCount;       /* output */
  XBLONG UnknownDestCount;     /* output */
  XBLONG InvalidDestCount;     /* output */
  XBLONG ObjectRecOffset;      /* 0 */
  XBLONG ResponseRecOffset;    /* 0 */
  XBPTR ObjectRecPtr;          /* none */
  XBPTR ResponseRecPtr;        /* none */
  XBBYTE40 AlternateSecurityId; /* alternate security id */
  XBCHAR48 ResolvedQName;      /* output: resolved queue name */
  XBCHAR48 ResolvedQMgrName;   /* output: resolved queue manager name */
  XBCHARV ObjectString;        /* topic string (version 4) */
  XBCHARV SelectionString;     /* selection string (version 4) */
  XBCHARV ResObjectString;     /* output: resolved topic string (version 4) */
  XBLONG ResolvedType;         /* output: type of the resolved object (version 4) */
} XBOD;

/* ------------------------------------------------------------------------ */
/* XBMD - message descriptor                                                 */
/* ------------------------------------------------------------------------ */
#define XBMD_STRUC_ID "MD  "
#define XBMD_VERSION_1 1
#define XBMD_VERSION_2 2 /* GroupId, MsgSeqNumber, Offset, MsgFlags, OriginalLength */
#define XBMD_CURRENT_VERSION 2

/* Message formats (8 characters, blank-padded) */
#define XBFMT_NONE "        "
#define XBFMT_ADMIN "XBADMIN "
#define XBFMT_STRING "XBSTR   "
#define XBFMT_EVENT "XBEVENT "

typedef struct tagXBMD {
  XBCHAR4 StrucId;           /* "MD  " */
  XBLONG Version;            /* structure version */
  XBLONG Report;             /* XBRO_ */
  XBLONG MsgType;            /* XBMT_ */
  XBLONG Expiry;             /* tenths of a second, or XBEI_UNLIMITED */
  XBLONG Feedback;           /* XBFB_ */
  XBLONG Encoding;           /* XBENC_ */
  XBLONG CodedCharSetId;     /* XBCCSI_ */
  XBCHAR8 Format;            /* XBFMT_, blank-padded */
  XBLONG Priority;           /* 0 to 9, or XBPRI_ */
  XBLONG Persistence;        /* XBPER_ */
  XBBYTE24 MsgId;            /* message identifier */
  XBBYTE24 CorrelId;         /* correlation identifier */
  XBLONG BackoutCount;       /* output: times the message was backed out */
  XBCHAR48 ReplyToQ;         /* reply-to queue */
  XBCHAR48 ReplyToQMgr;      /* reply-to queue manager */
  XBCHAR12 UserIdentifier;   /* user identifier */
  XBBYTE32 AccountingToken;  /* accounting token */
  XBCHAR32 ApplIdentityData; /* application identity data */
  XBLONG PutApplType;        /* XBAT_ */
  XBCHAR28 PutApplName;      /* name of the putting application */
  XBCHAR8 PutDate;           /* YYYYMMDD, UTC */
  XBCHAR8 PutTime;           /* HHMMSSTH, UTC */
  XBCHAR4 ApplOriginData;    /* application origin data */
  XBBYTE24 GroupId;          /* group identifier (version 2) */
  XBLONG MsgSeqNumber;       /* sequence number in the group (version 2) */
  XBLONG Offset;             /* offset of a segment (version 2) */
  XBLONG MsgFlags;           /* message flags (version 2) */
  XBLONG OriginalLength;     /* length of the original message (version 2) */
} XBMD;

/* ------------------------------------------------------------------------ */
/* XBGMO - get message options                                               */
/* ------------------------------------------------------------------------ */
#define XBGMO_STRUC_ID "GMO "
#define XBGMO_VERSION_1 1
#define XBGMO_VERSION_2 2 /* MatchOptions, GroupStatus, SegmentStatus, Segmentation */
#define XBGMO_VERSION_3 3 /* MsgToken, ReturnedLength */
#define XBGMO_VERSION_4 4 /* MsgHandle */
#define XBGMO_CURRENT_VERSION 4

typedef struct tagXBGMO {
  XBCHAR4 StrucId;        /* "GMO " */
  XBLONG Version;         /* structure version */
  XBLONG Options;         /* XBGMO_ */
  XBLONG WaitInterval;    /* milliseconds, or XBWI_UNLIMITED */
  XBLONG Signal1;         /* reserved */
  XBLONG Signal2;         /* reserved */
  XBCHAR48 ResolvedQName; /* output: name of the queue read */
  XBLONG MatchOptions;    /* XBMO_ (version 2) */
  XBCHAR GroupStatus;     /* output (version 2) */
  XBCHAR SegmentStatus;   /* output (version 2) */
  XBCHAR Segmentation;    /* output (version 2) */
  XBCHAR Reserved1;       /* reserved */
  XBBYTE16 MsgToken;      /* message token (version 3) */
  XBLONG ReturnedLength;  /* output: length of data returned (version 3) */
  XBLONG Reserved2;       /* reserved */
  XBHMSG MsgHandle;       /* properties go to this handle (version 4) */
} XBGMO;

/* ------------------------------------------------------------------------ */
/* XBPMO - put message options                                               */
/* ------------------------------------------------------------------------ */
#define XBPMO_STRUC_ID "PMO "
#define XBPMO_VERSION_1 1
#define XBPMO_VERSION_2 2 /* RecsPresent and the record fields */
#define XBPMO_VERSION_3 3 /* message handles, Action, PubLevel */
#define XBPMO_CURRENT_VERSION 3

typedef struct tagXBPMO {
  XBCHAR4 StrucId;           /* "PMO " */
  XBLONG Version;            /* structure version */
  XBLONG Options;            /* XBPMO_ */
  XBLONG Timeout;            /* reserved, -1 */
  XBHOBJ Context;            /* object handle of the input context */
  XBLONG KnownDestCount;     /* output */
  XBLONG UnknownDestCount;   /* output */
  XBLONG InvalidDestCount;   /* output */
  XBCHAR48 ResolvedQName;    /* output: resolved queue name */
  XBCHAR48 ResolvedQMgrName; /* output: resolved queue manager name */
  XBLONG RecsPresent;        /* put message records (unsupported, 0) */
  XBLONG PutMsgRecFields;    /* 0 */
  XBLONG PutMsgRecOffset;    /* 0 */
  XBLONG ResponseRecOffset;  /* 0 */
  XBPTR PutMsgRecPtr;        /* none */
  XBPTR ResponseRecPtr;      /* none */
  XBHMSG OriginalMsgHandle;  /* version 3 */
  XBHMSG NewMsgHandle;       /* version 3 */
  XBLONG Action;             /* XBACTP_ (version 3) */
  XBLONG PubLevel;           /* publication level (version 3) */
} XBPMO;

/* ------------------------------------------------------------------------ */
/* XBSD - subscription descriptor                                            */
/* ------------------------------------------------------------------------ */
#define XBSD_STRUC_ID "SD  "
#define XBSD_VERSION_1 1
#define XBSD_CURRENT_VERSION 1

typedef struct tagXBSD {
  XBCHAR4 StrucId;              /* "SD  " */
  XBLONG Version;               /* structure version */
  XBLONG Options;               /* XBSO_ */
  XBCHAR48 ObjectName;          /* administrative topic object name */
  XBCHAR12 AlternateUserId;     /* alternate user id */
  XBBYTE40 AlternateSecurityId; /* alternate security id */
  XBLONG SubExpiry;             /* tenths of a second, or XBEI_UNLIMITED */
  XBCHARV ObjectString;         /* topic string; "#" and "+" are wildcards */
  XBCHARV SubName;              /* subscription name (durable subscriptions) */
  XBCHARV SubUserData;          /* user data */
  XBBYTE24 SubCorrelId;         /* correlation id given to publications */
  XBLONG PubPriority;           /* XBPRI_ */
  XBBYTE32 PubAccountingToken;  /* accounting token of publications */
  XBCHAR32 PubApplIdentityData; /* identity data of publications */
  XBCHARV SelectionString;      /* selection string */
  XBLONG SubLevel;              /* subscription level */
  XBCHARV ResObjectString;      /* output: resolved topic string */
} XBSD;

/* ------------------------------------------------------------------------ */
/* XBSRO - subscription request options                                      */
/* ------------------------------------------------------------------------ */
#define XBSRO_STRUC_ID "SRO "
#define XBSRO_VERSION_1 1
#define XBSRO_CURRENT_VERSION 1

typedef struct tagXBSRO {
  XBCHAR4 StrucId; /* "SRO " */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBSRO_ */
  XBLONG NumPubs;  /* output: number of publications sent */
} XBSRO;

/* ------------------------------------------------------------------------ */
/* XBSTS - status reporting structure                                        */
/* ------------------------------------------------------------------------ */
#define XBSTS_STRUC_ID "STAT"
#define XBSTS_VERSION_1 1
#define XBSTS_VERSION_2 2 /* ObjectString, SubName, OpenOptions, SubOptions */
#define XBSTS_CURRENT_VERSION 2

typedef struct tagXBSTS {
  XBCHAR4 StrucId;             /* "STAT" */
  XBLONG Version;              /* structure version */
  XBLONG CompCode;             /* completion code of the first error */
  XBLONG Reason;               /* reason code of the first error */
  XBLONG PutSuccessCount;      /* asynchronous puts that succeeded */
  XBLONG PutWarningCount;      /* asynchronous puts with a warning */
  XBLONG PutFailureCount;      /* asynchronous puts that failed */
  XBLONG ObjectType;           /* object of the first error */
  XBCHAR48 ObjectName;         /* object of the first error */
  XBCHAR48 ObjectQMgrName;     /* queue manager of that object */
  XBCHAR48 ResolvedObjectName; /* resolved name */
  XBCHAR48 ResolvedQMgrName;   /* resolved queue manager name */
  XBCHARV ObjectString;        /* topic string (version 2) */
  XBCHARV SubName;             /* subscription name (version 2) */
  XBLONG OpenOptions;          /* open options of the object (version 2) */
  XBLONG SubOptions;           /* subscription options (version 2) */
} XBSTS;

/* ------------------------------------------------------------------------ */
/* Single-option structures                                                  */
/* ------------------------------------------------------------------------ */
#define XBBO_STRUC_ID "BO  "
#define XBCMHO_STRUC_ID "CMHO"
#define XBDMHO_STRUC_ID "DMHO"
#define XBDMPO_STRUC_ID "DMPO"
#define XBSMPO_STRUC_ID "SMPO"
#define XBBO_VERSION_1 1
#define XBCMHO_VERSION_1 1
#define XBDMHO_VERSION_1 1
#define XBDMPO_VERSION_1 1
#define XBSMPO_VERSION_1 1

typedef struct tagXBBO {
  XBCHAR4 StrucId; /* "BO  " */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBBO_ */
} XBBO;

typedef struct tagXBCMHO {
  XBCHAR4 StrucId; /* "CMHO" */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBCMHO_ */
} XBCMHO;

typedef struct tagXBDMHO {
  XBCHAR4 StrucId; /* "DMHO" */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBDMHO_ */
} XBDMHO;

typedef struct tagXBDMPO {
  XBCHAR4 StrucId; /* "DMPO" */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBDMPO_ */
} XBDMPO;

typedef struct tagXBSMPO {
  XBCHAR4 StrucId; /* "SMPO" */
  XBLONG Version;  /* structure version */
  XBLONG Options;  /* XBSMPO_ */
} XBSMPO;

/* ------------------------------------------------------------------------ */
/* XBPD - property descriptor                                                */
/* ------------------------------------------------------------------------ */
#define XBPD_STRUC_ID "PD  "
#define XBPD_VERSION_1 1

typedef struct tagXBPD {
  XBCHAR4 StrucId;    /* "PD  " */
  XBLONG Version;     /* structure version */
  XBLONG Options;     /* XBPD_ */
  XBLONG Support;     /* XBPD_SUPPORT_ */
  XBLONG Context;     /* XBPD_ context */
  XBLONG CopyOptions; /* copy options */
} XBPD;

/* ------------------------------------------------------------------------ */
/* XBIMPO - inquire message property options                                 */
/* ------------------------------------------------------------------------ */
#define XBIMPO_STRUC_ID "IMPO"
#define XBIMPO_VERSION_1 1

typedef struct tagXBIMPO {
  XBCHAR4 StrucId;         /* "IMPO" */
  XBLONG Version;          /* structure version */
  XBLONG Options;          /* XBIMPO_ */
  XBLONG RequestedEncoding; /* encoding wanted for numbers */
  XBLONG RequestedCCSID;   /* character set wanted for strings */
  XBLONG ReturnedEncoding; /* output */
  XBLONG ReturnedCCSID;    /* output */
  XBLONG Reserved1;        /* reserved */
  XBCHARV ReturnedName;    /* output: the property's name */
  XBCHAR8 TypeString;      /* output: the property's type as text */
} XBIMPO;

/* ------------------------------------------------------------------------ */
/* Callbacks                                                                 */
/* ------------------------------------------------------------------------ */
#define XBCBD_STRUC_ID "CBD "
#define XBCBD_VERSION_1 1
#define XBCBC_STRUC_ID "CBC "
#define XBCBC_VERSION_1 1
#define XBCBC_VERSION_2 2 /* ReconnectDelay */
#define XBCTLO_STRUC_ID "CTLO"
#define XBCTLO_VERSION_1 1

typedef struct tagXBCBD {
  XBCHAR4 StrucId;          /* "CBD " */
  XBLONG Version;           /* structure version */
  XBLONG CallbackType;      /* XBCBT_ */
  XBLONG Options;           /* XBCBDO_ */
  XBPTR CallbackArea;       /* handed back in the context */
  XBPTR CallbackFunction;   /* the XBCALLBACK to call */
  XBCHAR128 CallbackName;   /* name of a function to load (unused when set) */
  XBLONG MaxMsgLength;      /* longest message passed, or -1 for any */
} XBCBD;

typedef struct tagXBCBC {
  XBCHAR4 StrucId;      /* "CBC " */
  XBLONG Version;       /* structure version */
  XBLONG CallType;      /* XBCBCT_ */
  XBHOBJ Hobj;          /* object handle; 0 for an event handler */
  XBPTR CallbackArea;   /* the registration's callback area */
  XBPTR ConnectionArea; /* the connection area set by XBCTL */
  XBLONG CompCode;      /* completion code of the delivery */
  XBLONG Reason;        /* reason code of the delivery */
  XBLONG State;         /* XBCS_ */
  XBLONG DataLength;    /* length of the message */
  XBLONG BufferLength;  /* length of the buffer passed */
  XBLONG Flags;         /* reserved */
  XBLONG ReconnectDelay; /* milliseconds (version 2) */
} XBCBC;

typedef struct tagXBCTLO {
  XBCHAR4 StrucId;      /* "CTLO" */
  XBLONG Version;       /* structure version */
  XBLONG Options;       /* XBCTLO_ */
  XBLONG Reserved;      /* reserved */
  XBPTR ConnectionArea; /* handed to every callback of the connection */
} XBCTLO;

/* A message consumer or event handler.  pMsgDesc, pGetMsgOpts and pBuffer
 * are null for calls that carry no message.  The structures are valid only
 * for the duration of the call. */
typedef void XBCALLBACK(XBHCONN Hconn, XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBPTR pBuffer,
                        XBCBC* pContext);

/* ------------------------------------------------------------------------ */
/* Verbs                                                                     */
/* ------------------------------------------------------------------------ */

/* Connection */
void XBCONNX(const XBCHAR* pQMgrName, XBCNO* pConnectOpts, XBHCONN* pHconn, XBLONG* pCompCode,
             XBLONG* pReason);
void XBDISC(XBHCONN* pHconn, XBLONG* pCompCode, XBLONG* pReason);

/* Objects */
void XBOPEN(XBHCONN Hconn, XBOD* pObjDesc, XBLONG Options, XBHOBJ* pHobj, XBLONG* pCompCode,
            XBLONG* pReason);
void XBCLOSE(XBHCONN Hconn, XBHOBJ* pHobj, XBLONG Options, XBLONG* pCompCode, XBLONG* pReason);
void XBINQ(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
           XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs,
           XBLONG* pCompCode, XBLONG* pReason);
void XBSET(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
           XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs,
           XBLONG* pCompCode, XBLONG* pReason);

/* Messages.  XBGET sets *pDataLength to the length of the message also when it
 * fails with XBRC_TRUNCATED_MSG_FAILED. */
void XBPUT(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBPMO* pPutMsgOpts, XBLONG BufferLength,
           XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason);
void XBPUT1(XBHCONN Hconn, XBOD* pObjDesc, XBMD* pMsgDesc, XBPMO* pPutMsgOpts,
            XBLONG BufferLength, XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason);
void XBGET(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBLONG BufferLength,
           XBPTR pBuffer, XBLONG* pDataLength, XBLONG* pCompCode, XBLONG* pReason);

/* Publish/subscribe.  *pHobj is the destination queue; with XBSO_MANAGED it
 * is an output: the handle of the queue that the queue manager created. */
void XBSUB(XBHCONN Hconn, XBSD* pSubDesc, XBHOBJ* pHobj, XBHOBJ* pHsub, XBLONG* pCompCode,
           XBLONG* pReason);
void XBSUBRQ(XBHCONN Hconn, XBHOBJ Hsub, XBLONG Action, XBSRO* pSubRqOpts, XBLONG* pCompCode,
             XBLONG* pReason);

/* Units of work */
void XBBEGIN(XBHCONN Hconn, XBBO* pBeginOptions, XBLONG* pCompCode, XBLONG* pReason);
void XBCMIT(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason);
void XBBACK(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason);

/* Status of asynchronous activity */
void XBSTAT(XBHCONN Hconn, XBLONG Type, XBSTS* pStatus, XBLONG* pCompCode, XBLONG* pReason);

/* Message handles and properties */
void XBCRTMH(XBHCONN Hconn, XBCMHO* pCrtMsgHOpts, XBHMSG* pHmsg, XBLONG* pCompCode,
             XBLONG* pReason);
void XBDLTMH(XBHCONN Hconn, XBHMSG* pHmsg, XBDMHO* pDltMsgHOpts, XBLONG* pCompCode,
             XBLONG* pReason);
void XBSETMP(XBHCONN Hconn, XBHMSG Hmsg, XBSMPO* pSetPropOpts, XBCHARV* pName, XBPD* pPropDesc,
             XBLONG Type, XBLONG ValueLength, XBPTR pValue, XBLONG* pCompCode, XBLONG* pReason);
void XBINQMP(XBHCONN Hconn, XBHMSG Hmsg, XBIMPO* pInqPropOpts, XBCHARV* pName, XBPD* pPropDesc,
             XBLONG* pType, XBLONG ValueLength, XBPTR pValue, XBLONG* pDataLength,
             XBLONG* pCompCode, XBLONG* pReason);
void XBDLTMP(XBHCONN Hconn, XBHMSG Hmsg, XBDMPO* pDltPropOpts, XBCHARV* pName, XBLONG* pCompCode,
             XBLONG* pReason);

/* Asynchronous consumption.  Hobj is 0 for an event handler of the
 * connection; pMsgDesc and pGetMsgOpts are then ignored. */
void XBCB(XBHCONN Hconn, XBLONG Operation, XBCBD* pCallbackDesc, XBHOBJ Hobj, XBMD* pMsgDesc,
          XBGMO* pGetMsgOpts, XBLONG* pCompCode, XBLONG* pReason);
void XBCTL(XBHCONN Hconn, XBLONG Operation, XBCTLO* pControlOpts, XBLONG* pCompCode,
           XBLONG* pReason);

/* ------------------------------------------------------------------------ */
/* Layout checks                                                             */
/* ------------------------------------------------------------------------ */
#ifdef __cplusplus
#define XBM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define XBM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
XBM_STATIC_ASSERT(sizeof(XBCD) == XBCD_LENGTH_11, "XBCD must be 1984 bytes");
XBM_STATIC_ASSERT(sizeof(XBSCO) == XBSCO_LENGTH, "XBSCO must be 648 bytes");
XBM_STATIC_ASSERT(sizeof(XBCSP) == XBCSP_LENGTH, "XBCSP must be 104 bytes");
XBM_STATIC_ASSERT(sizeof(XBBNO) == XBBNO_LENGTH, "XBBNO must be 20 bytes");

#ifdef __cplusplus
}
#endif

#endif /* XBM_H */
