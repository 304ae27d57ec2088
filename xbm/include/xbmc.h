/*
 * xbmc.h - constants of the XB messaging interface.
 *
 * Version 9.4.0 of the interface (XB_CONSTANTS_VERSION_*).
 *
 * Every constant is a family prefix (XB + family + "_") followed by a name;
 * the families are listed in alphabetical order, each under a comment that
 * names it.  Names that share a value within a family are aliases; the first
 * one in the file is the preferred name.  Integer values only: structure
 * identifiers and structure versions are in xbm.h.
 *
 * This file is plain C and may be included by C and C++ programs alike.
 */
#ifndef XBMC_H
#define XBMC_H

/* The version is split into three integers so that the preprocessor can compare it. Compare the
   major number first and look at the minor one only when the majors are equal: a test for 9.3 or
   later is MAJOR > 9 || (MAJOR == 9 && MINOR >= 3). Testing MINOR >= 3 alone would reject a 10.0
   header. The version in the comment at the top has to change together with these lines. */
#define XB_CONSTANTS_VERSION_MAJOR 9
#define XB_CONSTANTS_VERSION_MINOR 4
#define XB_CONSTANTS_VERSION_PATCH 0

/* ACTP: put action */
#define XBACTP_NEW                               0
/* These are plain numbers, not bits. FORWARD | REPLY is 1 | 2 = 3, which is REPORT, so combining
   two actions silently selects a third. */
#define XBACTP_FORWARD                           1
#define XBACTP_REPLY                             2
#define XBACTP_REPORT                            3

/* AT: put application types */
#define XBAT_UNKNOWN                             (-1)
/* Negative values are parenthesised so that the sign and the digit stay one operand wherever the
   macro expands. A variable that receives one must be signed. */
#define XBAT_NO_CONTEXT                          0
#define XBAT_UNIX                                6
/* An alias of XBAT_UNIX, so a switch that lists both names fails to compile with a duplicate case
   label. No platform conditional surrounds it, so the value is 6 in a Windows build too. */
#define XBAT_DEFAULT                             6
#define XBAT_WINDOWS_NT                          11

/* BACF: PCF byte-string parameters */
#define XBBACF_SUB_ID                            7016

/* BO: begin options */
#define XBBO_NONE                                0

/* BPLOCATION: buffer pool locations */
#define XBBPLOCATION_BELOW                       0
/* The switching pair runs in the opposite order to the settled pair, so a target cannot be
   computed by adding 2: BELOW is 0, and 0 + 2 gives SWITCHING_ABOVE. Map the four values by name. */
#define XBBPLOCATION_ABOVE                       1
#define XBBPLOCATION_SWITCHING_ABOVE             2
#define XBBPLOCATION_SWITCHING_BELOW             3

/* CA: character attribute selectors */
#define XBCA_APPL_ID                             2001
/* These numbers share a range with the XBRC reason codes: 2001 is both XBCA_APPL_ID and
   XBRC_ALIAS_BASE_Q_TYPE_ERROR. A bare number in a log or trace can be decoded only if it is known
   whether it was a selector or a reason. The XBIA selectors end at 215, so character and integer
   selectors can be told apart by value. */
#define XBCA_BASE_OBJECT_NAME                    2002
#define XBCA_COMMAND_INPUT_Q_NAME                2003
#define XBCA_CREATION_DATE                       2004
#define XBCA_CREATION_TIME                       2005
#define XBCA_DEAD_LETTER_Q_NAME                  2006
#define XBCA_ENV_DATA                            2007
#define XBCA_INITIATION_Q_NAME                   2008
#define XBCA_NAMELIST_DESC                       2009
#define XBCA_NAMELIST_NAME                       2010
#define XBCA_PROCESS_DESC                        2011
#define XBCA_PROCESS_NAME                        2012
#define XBCA_Q_DESC                              2013
#define XBCA_Q_MGR_DESC                          2014
#define XBCA_Q_MGR_NAME                          2015
#define XBCA_Q_NAME                              2016
#define XBCA_REMOTE_Q_MGR_NAME                   2017
#define XBCA_REMOTE_Q_NAME                       2018
#define XBCA_BACKOUT_REQ_Q_NAME                  2019
#define XBCA_NAMES                               2020
#define XBCA_USER_DATA                           2021
#define XBCA_STORAGE_CLASS                       2022
#define XBCA_TRIGGER_DATA                        2023
#define XBCA_XMIT_Q_NAME                         2024
#define XBCA_DEF_XMIT_Q_NAME                     2025
#define XBCA_CHANNEL_AUTO_DEF_EXIT               2026
#define XBCA_ALTERATION_DATE                     2027
#define XBCA_ALTERATION_TIME                     2028
#define XBCA_CLUSTER_NAME                        2029
#define XBCA_CLUSTER_NAMELIST                    2030
#define XBCA_CLUSTER_Q_MGR_NAME                  2031
#define XBCA_Q_MGR_IDENTIFIER                    2032
#define XBCA_CLUSTER_WORKLOAD_EXIT               2033
#define XBCA_CLUSTER_WORKLOAD_DATA               2034
#define XBCA_REPOSITORY_NAME                     2035
#define XBCA_REPOSITORY_NAMELIST                 2036
/* The numbering runs without a break from 2001 to 2036 and has gaps from here on, the first at
   2037 and 2038. A table indexed by value minus 2001 therefore needs empty slots, and a loop over
   the range meets numbers that have no name here. */
#define XBCA_CF_STRUC_NAME                       2039
#define XBCA_QSG_NAME                            2040
#define XBCA_IGQ_USER_ID                         2041
#define XBCA_SSL_KEY_REPOSITORY                  2049
#define XBCA_SSL_CRL_NAMELIST                    2050
#define XBCA_SSL_CRYPTO_HARDWARE                 2051
#define XBCA_INITIAL_KEY                         2054
#define XBCA_SSL_KEY_REPO_PASSWORD               2055
#define XBCA_DNS_GROUP                           2071
#define XBCA_LU_GROUP_NAME                       2072
#define XBCA_LU_NAME                             2073
#define XBCA_LU62_ARM_SUFFIX                     2074
#define XBCA_TCP_NAME                            2075
#define XBCA_CHINIT_SERVICE_PARM                 2076
#define XBCA_TOPIC_NAME                          2092
#define XBCA_TOPIC_STRING                        2094
#define XBCA_PARENT                              2102
#define XBCA_COMM_INFO_NAME                      2110
#define XBCA_INSTALLATION_DESC                   2115
#define XBCA_INSTALLATION_NAME                   2116
#define XBCA_INSTALLATION_PATH                   2117
#define XBCA_CUSTOM                              2119
#define XBCA_VERSION                             2120
#define XBCA_CERT_LABEL                          2121
#define XBCA_CLUS_CHL_NAME                       2124
#define XBCA_CONN_AUTH                           2125
#define XBCA_QSG_CERT_LABEL                      2131
#define XBCA_STREAM_QUEUE_NAME                   2138

/* CACF: PCF character parameters */
#define XBCACF_Q_NAMES                           3011
/* This range overlaps the PCF reason codes: 3011 is XBCACF_Q_NAMES as a parameter and
   XBRCCF_CFST_STRING_LENGTH_ERR as a reason. Keep parameter identifiers and reasons in separate
   lookup tables. */
#define XBCACF_CURRENT_LOG_EXTENT_NAME           3071
#define XBCACF_RESTART_LOG_EXTENT_NAME           3072
#define XBCACF_MEDIA_LOG_EXTENT_NAME             3073
#define XBCACF_LAST_PUT_DATE                     3128
#define XBCACF_LAST_PUT_TIME                     3129
#define XBCACF_LAST_GET_DATE                     3130
#define XBCACF_LAST_GET_TIME                     3131
#define XBCACF_SUB_NAME                          3152
#define XBCACF_LAST_PUB_DATE                     3161
#define XBCACF_LAST_PUB_TIME                     3162
/* The time comes before the date in this pair, while the put, get, publish and queue manager start
   pairs have the date first. Code that derives one identifier from the other by adding 1 would
   swap the two fields here. */
#define XBCACF_LAST_MSG_TIME                     3167
#define XBCACF_LAST_MSG_DATE                     3168
#define XBCACF_Q_MGR_START_DATE                  3175
#define XBCACF_Q_MGR_START_TIME                  3176
#define XBCACF_HOST_NAME                         3191
#define XBCACF_ARCHIVE_LOG_EXTENT_NAME           3208
#define XBCACF_NHA_INSTANCE_NAME                 3211

/* CACH: PCF channel character parameters */
#define XBCACH_CHANNEL_NAME                      3501
#define XBCACH_DESC                              3502
#define XBCACH_CONNECTION_NAME                   3506
/* Both date and time pairs in this family have the time first, 3524 then 3525 and 3528 then 3529.
   The last-message pair also exists as XBCACF_LAST_MSG_TIME and XBCACF_LAST_MSG_DATE with the
   numbers 3167 and 3168, so the prefix decides which parameter is searched for. */
#define XBCACH_LAST_MSG_TIME                     3524
#define XBCACH_LAST_MSG_DATE                     3525
#define XBCACH_CHANNEL_START_TIME                3528
#define XBCACH_CHANNEL_START_DATE                3529
#define XBCACH_MCA_JOB_NAME                      3530
#define XBCACH_LISTENER_NAME                     3554
#define XBCACH_CLIENT_ID                         3564

/* CAFTY: connection affinity */
#define XBCAFTY_NONE                             0
#define XBCAFTY_PREFERRED                        1

/* CAMO: monitoring character parameters */
#define XBCAMO_MONITOR_CLASS                     2713
/* CLASS and TYPE exist as character, integer and group parameters, each with its own number:
   MONITOR_CLASS is 2713 here, 839 in XBIAMO and 8124 in XBGACF. Choosing the wrong prefix compiles
   but names a different parameter. */
#define XBCAMO_MONITOR_TYPE                      2714
#define XBCAMO_MONITOR_DESC                      2715

/* CBCT: callback call types */
#define XBCBCT_START_CALL                        1
/* A call type is one number out of a list, while the XBCBDO options of the same names are bits.
   START_CALL happens to be 1 in both, but STOP_CALL is 2 here and 4 there, and REGISTER_CALL is 3
   here and 0x100 there. Translate between the families by name, never by value. */
#define XBCBCT_STOP_CALL                         2
#define XBCBCT_REGISTER_CALL                     3
#define XBCBCT_DEREGISTER_CALL                   4
#define XBCBCT_EVENT_CALL                        5
/* This value and the next have no counterpart among the XBCBDO options, so a table that maps call
   types to option bits needs an explicit case for 6 and 7. */
#define XBCBCT_MSG_REMOVED                       6
#define XBCBCT_MSG_NOT_REMOVED                   7

/* CBDO: callback descriptor options */
#define XBCBDO_NONE                              0
/* Options are bits to be combined with | and tested with &: START_CALL | STOP_CALL is 5. START,
   STOP, REGISTER and DEREGISTER have the same bits as the XBOP operations of those names. Bit 2
   has no name here because XBOP uses it for START_WAIT, which has no matching option; a new option
   should not take it without checking XBOP. */
#define XBCBDO_START_CALL                        1
#define XBCBDO_STOP_CALL                         4
#define XBCBDO_REGISTER_CALL                     0x00000100
#define XBCBDO_DEREGISTER_CALL                   0x00000200
/* FAIL_IF_QUIESCING is the same bit, 0x2000, in the CBDO, CTLO, GMO, OO, PMO, SO and SRO families.
   That agreement does not extend to other options with equal names, so use the constant of the
   structure or call being filled in. */
#define XBCBDO_FAIL_IF_QUIESCING                 0x00002000
#define XBCBDO_EVENT_CALL                        0x00004000

/* CBT: callback types */
#define XBCBT_MESSAGE_CONSUMER                   1
#define XBCBT_EVENT_HANDLER                      2

/* CC: completion codes */
#define XBCC_UNKNOWN                             (-1)
/* The values from OK to FAILED rise with severity, but UNKNOWN lies below OK. A test such as cc <=
   XBCC_WARNING therefore also accepts -1, and cc >= XBCC_WARNING misses it. A plain if (cc) is
   true for warnings as well as failures. */
#define XBCC_OK                                  0
#define XBCC_WARNING                             1
#define XBCC_FAILED                              2

/* CCSI: coded character set identifiers */
#define XBCCSI_AS_PUBLISHED                      (-4)
/* The special values are negative, so a field that holds them must be signed or compared after
   conversion to a signed type. A range check that demands a positive identifier would reject them. */
#define XBCCSI_APPL                              (-3)
#define XBCCSI_INHERIT                           (-2)
#define XBCCSI_EMBEDDED                          (-1)
#define XBCCSI_Q_MGR                             0
/* This shares 0 with XBCCSI_Q_MGR, so the value alone cannot say which was meant; that depends on
   the field it is found in. A zero-filled structure carries this value without anyone having set
   it. */
#define XBCCSI_UNDEFINED                         0

/* CDC: channel data conversion */
#define XBCDC_NO_SENDER_CONVERSION               0
#define XBCDC_SENDER_CONVERSION                  1

/* CFC: PCF control options */
#define XBCFC_NOT_LAST                           0
/* A zero-filled control field reads as NOT_LAST, so the final message of a set has to carry 1
   explicitly or a reader that waits for LAST keeps waiting. */
#define XBCFC_LAST                               1

/* CFT: PCF structure types */
#define XBCFT_NONE                               0
/* Message kinds such as COMMAND and RESPONSE and parameter kinds such as INTEGER and STRING share
   one numbering. The values 11 and 24 have no name here, so a table indexed by type needs 28
   slots, 0 to 27, and must cope with the empty ones. */
#define XBCFT_COMMAND                            1
#define XBCFT_RESPONSE                           2
#define XBCFT_INTEGER                            3
#define XBCFT_STRING                             4
#define XBCFT_INTEGER_LIST                       5
#define XBCFT_STRING_LIST                        6
#define XBCFT_EVENT                              7
#define XBCFT_USER                               8
#define XBCFT_BYTE_STRING                        9
#define XBCFT_TRACE_ROUTE                        10
#define XBCFT_REPORT                             12
/* A filter has its own type and is not a flag added to the plain one: INTEGER is 3 and
   INTEGER_FILTER is 13, but BYTE_STRING is 9 and BYTE_STRING_FILTER is 15, so there is no constant
   offset. */
#define XBCFT_INTEGER_FILTER                     13
#define XBCFT_STRING_FILTER                      14
#define XBCFT_BYTE_STRING_FILTER                 15
#define XBCFT_COMMAND_XR                         16
#define XBCFT_XR_MSG                             17
#define XBCFT_XR_ITEM                            18
#define XBCFT_XR_SUMMARY                         19
#define XBCFT_GROUP                              20
#define XBCFT_STATISTICS                         21
#define XBCFT_ACCOUNTING                         22
/* A 64-bit integer is a separate type from XBCFT_INTEGER. A parser that has a case only for 3 and
   5 does not recognise 23 and 25, and it must not read them with the 32-bit layout. */
#define XBCFT_INTEGER64                          23
#define XBCFT_INTEGER64_LIST                     25
#define XBCFT_APP_ACTIVITY                       26
#define XBCFT_STATUS                             27

/* CHS: channel status */
#define XBCHS_INACTIVE                           0
/* The numbers do not follow the life of a channel. STARTING 2 is below RUNNING 3 and STOPPING 4 is
   above it, but INITIALIZING is 13, so a test like status > XBCHS_RUNNING does not mean that the
   channel is ending. Compare with named states. */
#define XBCHS_BINDING                            1
#define XBCHS_STARTING                           2
#define XBCHS_RUNNING                            3
#define XBCHS_STOPPING                           4
#define XBCHS_RETRYING                           5
#define XBCHS_STOPPED                            6
#define XBCHS_REQUESTING                         7
#define XBCHS_PAUSED                             8
#define XBCHS_DISCONNECTED                       9
/* The values 10 to 12 have no name here. A name table sized by the number of constants, 12, would
   be overrun by 13 and 14. */
#define XBCHS_INITIALIZING                       13
#define XBCHS_SWITCHING                          14

/* CHSSTATE: channel substates */
#define XBCHSSTATE_OTHER                         0
#define XBCHSSTATE_END_OF_BATCH                  100
#define XBCHSSTATE_SENDING                       200
#define XBCHSSTATE_RECEIVING                     300
#define XBCHSSTATE_SERIALIZING                   400
#define XBCHSSTATE_RESYNCHING                    500
#define XBCHSSTATE_HEARTBEATING                  600
#define XBCHSSTATE_IN_SCYEXIT                    700
#define XBCHSSTATE_IN_RCVEXIT                    800
#define XBCHSSTATE_IN_SENDEXIT                   900
#define XBCHSSTATE_IN_MSGEXIT                    1000
#define XBCHSSTATE_IN_MREXIT                     1100
#define XBCHSSTATE_IN_CHADEXIT                   1200
/* The other substates are multiples of 100, and this one lies between two of them. Dividing by 100
   to get an index would give 1250 / 100 = 12, the same slot as IN_CHADEXIT at 1200. */
#define XBCHSSTATE_NET_CONNECTING                1250
#define XBCHSSTATE_SSL_HANDSHAKING               1300
#define XBCHSSTATE_NAME_SERVER                   1400
#define XBCHSSTATE_IN_XBPUT                      1500
#define XBCHSSTATE_IN_XBGET                      1600
#define XBCHSSTATE_IN_XBI_CALL                   1700
#define XBCHSSTATE_COMPRESSING                   1800

/* CHT: channel types */
#define XBCHT_SENDER                             1
#define XBCHT_SERVER                             2
#define XBCHT_RECEIVER                           3
#define XBCHT_REQUESTER                          4
/* ALL sits in the middle of the real types rather than at the end. A loop from 1 to 11 over
   channel types has to skip 5, and code that stores the type of one channel should not accept it. */
#define XBCHT_ALL                                5
#define XBCHT_CLNTCONN                           6
#define XBCHT_SVRCONN                            7
#define XBCHT_CLUSRCVR                           8
#define XBCHT_CLUSSDR                            9
#define XBCHT_MQTT                               10
#define XBCHT_AMQP                               11

/* CMD: PCF command codes */
#define XBCMD_NONE                               0
/* The codes of an object follow no fixed pattern that could be computed from the object and the
   verb. From CHANGE to INQUIRE is 4 for processes (3 to 7) and channels (21 to 25), 5 for queues
   (8 to 13), because CLEAR_Q comes in between, and 2 for subscriptions (174 to 176). */
#define XBCMD_CHANGE_Q_MGR                       1
#define XBCMD_INQUIRE_Q_MGR                      2
#define XBCMD_CHANGE_PROCESS                     3
#define XBCMD_COPY_PROCESS                       4
#define XBCMD_CREATE_PROCESS                     5
#define XBCMD_DELETE_PROCESS                     6
#define XBCMD_INQUIRE_PROCESS                    7
#define XBCMD_CHANGE_Q                           8
#define XBCMD_CLEAR_Q                            9
#define XBCMD_COPY_Q                             10
#define XBCMD_CREATE_Q                           11
#define XBCMD_DELETE_Q                           12
#define XBCMD_INQUIRE_Q                          13
/* Numbering jumps from 13 to 17 here and again further down, for example from 31 to 38 and from 42
   to 70. Look up a command by value and treat a number in a gap as unknown instead of indexing an
   array with it. */
#define XBCMD_RESET_Q_STATS                      17
#define XBCMD_INQUIRE_Q_NAMES                    18
#define XBCMD_INQUIRE_PROCESS_NAMES              19
#define XBCMD_INQUIRE_CHANNEL_NAMES              20
#define XBCMD_CHANGE_CHANNEL                     21
#define XBCMD_COPY_CHANNEL                       22
#define XBCMD_CREATE_CHANNEL                     23
#define XBCMD_DELETE_CHANNEL                     24
#define XBCMD_INQUIRE_CHANNEL                    25
#define XBCMD_PING_CHANNEL                       26
#define XBCMD_RESET_CHANNEL                      27
#define XBCMD_START_CHANNEL                      28
#define XBCMD_STOP_CHANNEL                       29
#define XBCMD_START_CHANNEL_INIT                 30
#define XBCMD_START_CHANNEL_LISTENER             31
#define XBCMD_ESCAPE                             38
#define XBCMD_RESOLVE_CHANNEL                    39
#define XBCMD_PING_Q_MGR                         40
#define XBCMD_INQUIRE_Q_STATUS                   41
/* A status inquiry is a different command from the inquiry about the definition: INQUIRE_CHANNEL
   is 25 and this one 42. The replies use different parameters too, so the two codes are not
   interchangeable. */
#define XBCMD_INQUIRE_CHANNEL_STATUS             42
#define XBCMD_INQUIRE_CLUSTER_Q_MGR              70
#define XBCMD_INQUIRE_LISTENER                   94
#define XBCMD_INQUIRE_LISTENER_STATUS            98
#define XBCMD_INQUIRE_USAGE                      126
#define XBCMD_INQUIRE_Q_MGR_STATUS               161
#define XBCMD_CHANGE_SUBSCRIPTION                174
#define XBCMD_CREATE_SUBSCRIPTION                175
#define XBCMD_INQUIRE_SUBSCRIPTION               176
#define XBCMD_INQUIRE_TOPIC                      177
#define XBCMD_INQUIRE_TOPIC_NAMES                178
/* DELETE comes after the two topic commands, apart from CHANGE, CREATE and INQUIRE at 174 to 176.
   A range check for subscription commands from 174 to 179 would also take in INQUIRE_TOPIC and
   INQUIRE_TOPIC_NAMES. */
#define XBCMD_DELETE_SUBSCRIPTION                179
#define XBCMD_INQUIRE_SUB_STATUS                 182
#define XBCMD_INQUIRE_TOPIC_STATUS               183
#define XBCMD_INQUIRE_COMM_INFO                  194
#define XBCMD_INQUIRE_AMQP_CAPABILITY            216

/* CMHO: create message handle options */
#define XBCMHO_NONE                              0
/* NO_VALIDATION is 0, so it cannot be tested with &: options & 0 is 0 for any options. Test that
   XBCMHO_VALIDATE is absent instead. */
#define XBCMHO_NO_VALIDATION                     0
#define XBCMHO_VALIDATE                          1

/* CNO: connection options */
#define XBCNO_NONE                               0
/* This and RECONNECT_AS_DEF are both 0, like NONE. Adding them to other options changes nothing
   and merely documents the choice; they are in force when no other binding or reconnect bit is
   set. */
#define XBCNO_STANDARD_BINDING                   0
#define XBCNO_RECONNECT_AS_DEF                   0
#define XBCNO_FASTPATH_BINDING                   1
#define XBCNO_SERIALIZE_CONN_TAG_Q_MGR           2
#define XBCNO_RESTRICT_CONN_TAG_Q_MGR            8
/* Unlike XBCNO_NONE this is a real bit, 0x20. Leaving out the three HANDLE_SHARE options is
   therefore a different value from asking for no sharing, and the caller has to set this bit to
   state it. */
#define XBCNO_HANDLE_SHARE_NONE                  0x00000020
#define XBCNO_HANDLE_SHARE_BLOCK                 0x00000040
#define XBCNO_HANDLE_SHARE_NO_BLOCK              0x00000080
/* The explicit bindings are four adjacent bits with the mask 0xF00, but FASTPATH_BINDING is bit 1,
   away from them. To find out whether a binding was named at all, test options & 0xF01; zero then
   means the standard binding. */
#define XBCNO_SHARED_BINDING                     0x00000100
#define XBCNO_ISOLATED_BINDING                   0x00000200
#define XBCNO_LOCAL_BINDING                      0x00000400
#define XBCNO_CLIENT_BINDING                     0x00000800
#define XBCNO_NO_CONV_SHARING                    0x00010000
#define XBCNO_ALL_CONVS_SHARE                    0x00040000
#define XBCNO_CD_FOR_OUTPUT_ONLY                 0x00080000
#define XBCNO_USE_CD_SELECTION                   0x00100000
#define XBCNO_GENERATE_CONN_TAG                  0x00200000
/* The three reconnect bits have the mask 0x07000000. Shifting them down does not yield an XBRCN
   value: RECONNECT_DISABLED >> 24 is 2, which is XBRCN_Q_MGR, while XBRCN_DISABLED is 3. Convert
   between the two families with a switch. */
#define XBCNO_RECONNECT                          0x01000000
#define XBCNO_RECONNECT_DISABLED                 0x02000000
#define XBCNO_RECONNECT_Q_MGR                    0x04000000

/* CO: close options */
#define XBCO_NONE                                0
/* IMMEDIATE equals NONE, so it is recognised by the absence of QUIESCE, not by a bit of its own. */
#define XBCO_IMMEDIATE                           0
#define XBCO_DELETE                              1
/* PURGE is a separate bit and does not include DELETE: 2 & 1 is 0. Code that wants to know whether
   an object is being deleted must test both, options & 3. */
#define XBCO_DELETE_PURGE                        2
#define XBCO_KEEP_SUB                            4
#define XBCO_REMOVE_SUB                          8
#define XBCO_QUIESCE                             0x00000020

/* COMPRESS: channel compression */
#define XBCOMPRESS_NOT_AVAILABLE                 (-1)
/* Check for NOT_AVAILABLE before testing bits. In two's complement -1 has every bit set, so value
   & XBCOMPRESS_RLE would be true for it, as would the test for each other method. */
#define XBCOMPRESS_NONE                          0
#define XBCOMPRESS_RLE                           1
#define XBCOMPRESS_ZLIBFAST                      2
#define XBCOMPRESS_ZLIBHIGH                      4
#define XBCOMPRESS_SYSTEM                        8

/* CS: callback states */
#define XBCS_NONE                                0
#define XBCS_SUSPENDED_TEMPORARY                 1
#define XBCS_SUSPENDED_USER_ACTION               2
/* There are three suspended states, 1 to 3, and this is a value of its own even though it equals 1
   | 2. A comparison with SUSPENDED alone misses the temporary and user-action states, and masking
   would confuse the three. */
#define XBCS_SUSPENDED                           3
#define XBCS_STOPPED                             4

/* CSP: security parameter authentication types */
#define XBCSP_AUTH_NONE                          0
#define XBCSP_AUTH_USER_ID_AND_PWD               1
#define XBCSP_AUTH_ID_TOKEN                      2

/* CTLO: control options */
#define XBCTLO_NONE                              0
/* A control option and an XBOP operation can be the same number: 1 is THREAD_AFFINITY here and
   START there. If the two arguments are exchanged the compiler does not object, since both are
   plain integers. */
#define XBCTLO_THREAD_AFFINITY                   1
#define XBCTLO_FAIL_IF_QUIESCING                 0x00002000

/* DMHO: delete message handle options */
#define XBDMHO_NONE                              0

/* DMPO: delete property options */
#define XBDMPO_NONE                              0
/* DEL_FIRST is the same as NONE, so empty options do not mean that nothing is deleted.
   XBIMPO_INQ_FIRST and XBSMPO_SET_FIRST follow the same convention, but the cursor bits differ:
   UNDER_CURSOR is 1 here and in XBSMPO, and 0x10 in XBIMPO. */
#define XBDMPO_DEL_FIRST                         0
#define XBDMPO_DEL_PROP_UNDER_CURSOR             1

/* EI: expiry interval */
#define XBEI_UNLIMITED                           (-1)

/* ENC: encodings */
#define XBENC_NATIVE                             546

/* EVR: event reporting */
#define XBEVR_DISABLED                           0
/* This is not a yes/no value. EXCEPTION is 2, so a plain truth test treats it like ENABLED;
   compare with the names where the difference matters. */
#define XBEVR_ENABLED                            1
#define XBEVR_EXCEPTION                          2

/* FB: feedback codes */
#define XBFB_NONE                                0
/* Feedback codes are plain numbers and do not match the XBRO bits of the same names. COA is 259
   (0x103) here and the bit 0x100 there; masking a feedback code with XBRO_COA would also match
   EXPIRATION (0x102) and COD (0x104). */
#define XBFB_EXPIRATION                          258
#define XBFB_COA                                 259
#define XBFB_COD                                 260

/* GACF: PCF group parameters */
#define XBGACF_MONITOR_CLASS                     8124
/* The XBGACF numbers name groups, which contain further parameters. ELEMENT has a group number
   here and an integer number, 841, in XBIAMO, but no character form in XBCAMO. */
#define XBGACF_MONITOR_TYPE                      8125
#define XBGACF_MONITOR_ELEMENT                   8126

/* GMO: get message options */
#define XBGMO_NONE                               0
/* NO_WAIT is 0, so not waiting is what a caller gets by leaving WAIT out, and it cannot be
   detected with &. */
#define XBGMO_NO_WAIT                            0
#define XBGMO_WAIT                               1
/* SYNCPOINT and NO_SYNCPOINT are two separate bits, so setting neither is a third state in which
   the caller has not said what it wants. State one of them when the result must not depend on a
   default. The XBPMO options of the same names use the same bits, 2 and 4. */
#define XBGMO_SYNCPOINT                          2
#define XBGMO_NO_SYNCPOINT                       4
#define XBGMO_SET_SIGNAL                         8
/* The browse options are not adjacent: FIRST is 0x10, NEXT is 0x20 and BROWSE_MSG_UNDER_CURSOR is
   0x800. A check for any browse needs the mask 0x830. MSG_UNDER_CURSOR, 0x100, is not one of them
   despite the similar name. */
#define XBGMO_BROWSE_FIRST                       0x00000010
#define XBGMO_BROWSE_NEXT                        0x00000020
#define XBGMO_ACCEPT_TRUNCATED_MSG               0x00000040
#define XBGMO_MARK_SKIP_BACKOUT                  0x00000080
#define XBGMO_MSG_UNDER_CURSOR                   0x00000100
#define XBGMO_LOCK                               0x00000200
#define XBGMO_UNLOCK                             0x00000400
#define XBGMO_BROWSE_MSG_UNDER_CURSOR            0x00000800
#define XBGMO_SYNCPOINT_IF_PERSISTENT            0x00001000
#define XBGMO_FAIL_IF_QUIESCING                  0x00002000
#define XBGMO_CONVERT                            0x00004000
#define XBGMO_LOGICAL_ORDER                      0x00008000
#define XBGMO_COMPLETE_MSG                       0x00010000
#define XBGMO_ALL_MSGS_AVAILABLE                 0x00020000
#define XBGMO_ALL_SEGMENTS_AVAILABLE             0x00040000
/* The bits between 0x00040000 and this one have no name in this family, nor does 0x01000000. Take
   a free bit for a private flag and it may collide with a later constant. */
#define XBGMO_PROPERTIES_IN_HANDLE               0x02000000
#define XBGMO_NO_PROPERTIES                      0x04000000

/* HC: connection handles */
#define XBHC_UNASSOCIATED_HCONN                  (-3)
/* Zero is not an empty connection handle, since XBHC_DEF_HCONN is 0. A variable that is to mean
   "not connected" should start as UNUSABLE_HCONN, because a zero-filled one looks like the default
   connection. */
#define XBHC_UNUSABLE_HCONN                      (-1)
#define XBHC_DEF_HCONN                           0

/* HM: message handles */
#define XBHM_UNUSABLE_HMSG                       (-1)
/* There are two values that are not a message handle, -1 and 0. A zero-filled structure holds
   NONE, not UNUSABLE_HMSG, so a validity check must cover both. The object handles below follow
   the same pattern. */
#define XBHM_NONE                                0

/* HO: object handles */
#define XBHO_UNUSABLE_HOBJ                       (-1)
#define XBHO_NONE                                0

/* IA: integer attribute selectors */
#define XBIA_CODED_CHAR_SET_ID                   2
/* These numbers choose an attribute; the value that comes back is read with another family, for
   example XBQDT for DEFINITION_TYPE, XBUS for USAGE, XBQT for Q_TYPE and XBPL for PLATFORM. The
   list is sparse, so it cannot serve as an array index without gaps. */
#define XBIA_CURRENT_Q_DEPTH                     3
#define XBIA_DEF_PERSISTENCE                     5
#define XBIA_DEFINITION_TYPE                     7
#define XBIA_INHIBIT_GET                         9
#define XBIA_INHIBIT_PUT                         10
#define XBIA_MAX_HANDLES                         11
#define XBIA_USAGE                               12
#define XBIA_MAX_MSG_LENGTH                      13
#define XBIA_MAX_Q_DEPTH                         15
#define XBIA_OPEN_INPUT_COUNT                    17
#define XBIA_OPEN_OUTPUT_COUNT                   18
#define XBIA_NAME_COUNT                          19
#define XBIA_Q_TYPE                              20
#define XBIA_COMMAND_LEVEL                       31
#define XBIA_PLATFORM                            32
#define XBIA_TIME_SINCE_RESET                    35
#define XBIA_HIGH_Q_DEPTH                        36
#define XBIA_MSG_ENQ_COUNT                       37
#define XBIA_MSG_DEQ_COUNT                       38
#define XBIA_PERFORMANCE_EVENT                   53
#define XBIA_PAGESET_ID                          62
#define XBIA_QSG_DISP                            63
#define XBIA_ACTIVE_CHANNELS                     100
#define XBIA_MAX_CHANNELS                        109
#define XBIA_TCP_CHANNELS                        114
#define XBIA_SUB_COUNT                           204
#define XBIA_PUB_COUNT                           215

/* IACF: PCF integer parameters */
#define XBIACF_Q_ATTRS                           1002
/* Parameter identifiers have separate ranges by family in this header: 2 to 215 for XBIA, 1002 to
   1438 here, 1511 to 1634 for XBIACH, 2001 to 2138 for XBCA, 3011 to 3211 for XBCACF and 3501 to
   3564 for XBCACH. A single table can therefore translate them. It must not include the XBOT
   values, as 1002 is XBOT_ALIAS_Q too. */
#define XBIACF_ALL                               1009
#define XBIACF_CHANNEL_ATTRS                     1015
#define XBIACF_OBJECT_TYPE                       1016
#define XBIACF_UNCOMMITTED_MSGS                  1027
#define XBIACF_Q_MGR_TYPE                        1085
#define XBIACF_SUSPEND                           1087
#define XBIACF_Q_STATUS_TYPE                     1103
#define XBIACF_Q_STATUS                          1105
#define XBIACF_Q_MGR_STATUS                      1149
#define XBIACF_USAGE_TYPE                        1157
#define XBIACF_BUFFER_POOL_ID                    1158
#define XBIACF_USAGE_TOTAL_PAGES                 1159
#define XBIACF_USAGE_UNUSED_PAGES                1160
#define XBIACF_USAGE_PERSIST_PAGES               1161
#define XBIACF_USAGE_NONPERSIST_PAGES            1162
#define XBIACF_USAGE_EXPAND_COUNT                1164
#define XBIACF_PAGESET_STATUS                    1165
#define XBIACF_USAGE_TOTAL_BUFFERS               1166
/* The number of this parameter is unrelated to the data set types themselves, which are the
   XBUSAGE_DS values 10 to 12. The same split applies to PAGESET_STATUS with XBUSAGE_PS and to
   USAGE_EXPAND_COUNT, which is a count and not an XBUSAGE_EXPAND value. */
#define XBIACF_USAGE_DATA_SET_TYPE               1167
#define XBIACF_USAGE_PAGESET                     1168
#define XBIACF_USAGE_DATA_SET                    1169
#define XBIACF_USAGE_BUFFER_POOL                 1170
#define XBIACF_Q_TIME_INDICATOR                  1226
#define XBIACF_OLDEST_MSG_AGE                    1227
#define XBIACF_CONNECTION_COUNT                  1230
#define XBIACF_CHINIT_STATUS                     1232
#define XBIACF_CMD_SERVER_STATUS                 1233
#define XBIACF_DURABLE_SUBSCRIPTION              1274
#define XBIACF_SUB_TYPE                          1289
#define XBIACF_MESSAGE_COUNT                     1290
#define XBIACF_TOPIC_STATUS                      1295
#define XBIACF_TOPIC_SUB                         1296
#define XBIACF_TOPIC_PUB                         1297
#define XBIACF_TOPIC_STATUS_TYPE                 1302
#define XBIACF_PUBLISH_COUNT                     1304
#define XBIACF_USAGE_FREE_BUFF                   1330
#define XBIACF_USAGE_FREE_BUFF_PERC              1331
#define XBIACF_BUFFER_POOL_LOCATION              1408
#define XBIACF_PAGECLAS                          1411
/* The four log sizes are consecutive as archive, media, restart, reusable. The extent names in
   XBCACF run current, restart, media at 3071 to 3073, with archive apart at 3208, so the two sets
   cannot be paired by offset. */
#define XBIACF_ARCHIVE_LOG_SIZE                  1416
#define XBIACF_MEDIA_LOG_SIZE                    1417
#define XBIACF_RESTART_LOG_SIZE                  1418
#define XBIACF_REUSABLE_LOG_SIZE                 1419
#define XBIACF_CUR_Q_FILE_SIZE                   1437
#define XBIACF_CUR_MAX_FILE_SIZE                 1438

/* IACH: PCF channel integer parameters */
#define XBIACH_CHANNEL_TYPE                      1511
#define XBIACH_CHANNEL_INSTANCE_TYPE             1523
/* The value of this parameter is an XBCHS state, and that of CHANNEL_SUBSTATE is an XBCHSSTATE
   one. The two scales overlap at 0, where INACTIVE and OTHER share a number, so keep them in
   separate fields. */
#define XBIACH_CHANNEL_STATUS                    1527
#define XBIACH_MSGS                              1534
/* Sent and received counters come in adjacent pairs, but BATCHES at 1537 separates the bytes from
   the buffers. MSGS at 1534 is a counter of its own, distinct from MSGS_SENT and MSGS_RCVD at 1633
   and 1634. */
#define XBIACH_BYTES_SENT                        1535
#define XBIACH_BYTES_RCVD                        1536
#define XBIACH_BATCHES                           1537
#define XBIACH_BUFFERS_SENT                      1538
#define XBIACH_BUFFERS_RCVD                      1539
#define XBIACH_PORT                              1598
#define XBIACH_LISTENER_STATUS                   1599
#define XBIACH_XMITQ_TIME_INDICATOR              1604
#define XBIACH_NETWORK_TIME_INDICATOR            1605
#define XBIACH_BATCH_SIZE_INDICATOR              1607
#define XBIACH_CHANNEL_SUBSTATE                  1609
#define XBIACH_MAX_INSTANCES                     1618
#define XBIACH_MAX_INSTS_PER_CLIENT              1619
#define XBIACH_MSGS_SENT                         1633
#define XBIACH_MSGS_RCVD                         1634

/* IAMO: monitoring integer parameters and element data types */
#define XBIAMO_MONITOR_UNIT                      1
/* This prefix mixes two kinds of number, sorted by value: data types such as UNIT, DELTA and KB,
   which say how to read a figure, and the parameter identifiers 839 to 843. DELTA is a bare code,
   so dividing a reading by its value would merely halve it. */
#define XBIAMO_MONITOR_DELTA                     2
#define XBIAMO_MONITOR_HUNDREDTHS                100
#define XBIAMO_MONITOR_CLASS                     839
#define XBIAMO_MONITOR_TYPE                      840
#define XBIAMO_MONITOR_ELEMENT                   841
/* This is the identifier under which a data type is sent, and the data types themselves are its
   values. A parser first matches the identifier 842 and then compares the integer it carries with
   UNIT, DELTA and so on. */
#define XBIAMO_MONITOR_DATATYPE                  842
#define XBIAMO_MONITOR_FLAGS                     843
#define XBIAMO_MONITOR_KB                        1024
#define XBIAMO_MONITOR_PERCENT                   10000
#define XBIAMO_MONITOR_MICROSEC                  1000000
/* A binary multiple: 1024 * 1024 = 1048576, in line with KB at 1024. A display that divides by
   1000000 instead would show 5242880 as 5.24 rather than 5. */
#define XBIAMO_MONITOR_MB                        1048576
#define XBIAMO_MONITOR_GB                        100000000

/* IAMO64: monitoring 64-bit integer parameters */
#define XBIAMO64_MONITOR_INTERVAL                845

/* IAMO_MONITOR_FLAGS: monitoring class flags */
#define XBIAMO_MONITOR_FLAGS_NONE                0
/* A bit in the flags, not a parameter. XBIAMO_MONITOR_FLAGS, 843, identifies the integer that
   holds it. Test with & so that a class carrying further flags is still recognised. */
#define XBIAMO_MONITOR_FLAGS_OBJNAME             1

/* IMPO: inquire property options */
#define XBIMPO_NONE                              0
/* INQ_FIRST is 0, so it is in force when neither INQ_NEXT nor INQ_PROP_UNDER_CURSOR is set. To see
   which property is asked for, look at options & 0x18; the conversion and length bits lie outside
   that mask and can be added to any of the three. */
#define XBIMPO_INQ_FIRST                         0
#define XBIMPO_CONVERT_TYPE                      2
#define XBIMPO_QUERY_LENGTH                      4
#define XBIMPO_INQ_NEXT                          8
#define XBIMPO_INQ_PROP_UNDER_CURSOR             0x00000010
#define XBIMPO_CONVERT_VALUE                     0x00000020

/* KAI: keep-alive interval */
#define XBKAI_AUTO                               (-1)

/* MCAT: message channel agent types */
#define XBMCAT_PROCESS                           1
#define XBMCAT_THREAD                            2

/* MO: match options */
#define XBMO_NONE                                0
/* Each bit names one field to compare, so MATCH_MSG_ID | MATCH_CORREL_ID is 3 and asks for both.
   With 0 no field is selected, whatever the identifiers in the descriptor contain. */
#define XBMO_MATCH_MSG_ID                        1
#define XBMO_MATCH_CORREL_ID                     2
#define XBMO_MATCH_GROUP_ID                      4
#define XBMO_MATCH_MSG_SEQ_NUMBER                8
#define XBMO_MATCH_OFFSET                        16
#define XBMO_MATCH_MSG_TOKEN                     32

/* MT: message types */
#define XBMT_REQUEST                             1
/* The types are powers of two, so a set of wanted types fits into one mask: REQUEST | DATAGRAM is
   9, and type & 9 is nonzero for either. For a single type use ==. The value 3 is not a type. */
#define XBMT_REPLY                               2
#define XBMT_REPORT                              4
#define XBMT_DATAGRAM                            8

/* NPMS: nonpersistent message speed */
#define XBNPMS_NORMAL                            1
/* The numbering starts at 1, so a zero-filled field is neither NORMAL nor FAST and has to be set.
   The same holds for other families that start at 1, such as XBMCAT, XBPA and XBQDT. */
#define XBNPMS_FAST                              2

/* OL: original length */
#define XBOL_UNDEFINED                           (-1)

/* OO: open options */
#define XBOO_INPUT_AS_Q_DEF                      1
/* The three input modes are separate bits, so options & 7 tells whether any input was requested.
   This family has no name for 0, because an open call has to ask for something. */
#define XBOO_INPUT_SHARED                        2
#define XBOO_INPUT_EXCLUSIVE                     4
#define XBOO_BROWSE                              8
#define XBOO_OUTPUT                              0x00000010
#define XBOO_INQUIRE                             0x00000020
#define XBOO_SET                                 0x00000040
/* Bit 0x80 is specific to opening; among the put options the same bit is XBPMO_NEW_CORREL_ID.
   Since both families are plain integers, a put option passed to an open call compiles and asks
   for something else. */
#define XBOO_SAVE_ALL_CONTEXT                    0x00000080
#define XBOO_PASS_IDENTITY_CONTEXT               0x00000100
#define XBOO_PASS_ALL_CONTEXT                    0x00000200
/* The context bits from 0x100 to 0x800 and ALTERNATE_USER_AUTHORITY at 0x1000 are the same in XBOO
   and XBPMO. XBSO departs from this: SET_IDENTITY_CONTEXT is 0x40 there and
   ALTERNATE_USER_AUTHORITY is 0x00040000, so options must not be copied from an open to a
   subscribe. */
#define XBOO_SET_IDENTITY_CONTEXT                0x00000400
#define XBOO_SET_ALL_CONTEXT                     0x00000800
#define XBOO_ALTERNATE_USER_AUTHORITY            0x00001000
#define XBOO_FAIL_IF_QUIESCING                   0x00002000
/* ON_OPEN and NOT_FIXED are two bits, so leaving both out is a third case in which the caller
   expresses no preference. Test each bit by itself; the absence of one does not imply the other. */
#define XBOO_BIND_ON_OPEN                        0x00004000
#define XBOO_BIND_NOT_FIXED                      0x00008000
#define XBOO_RESOLVE_LOCAL_Q                     0x00040000
/* The read-ahead pair uses other bits for subscriptions: NO_READ_AHEAD is 0x00080000 here and
   0x08000000 in XBSO, and READ_AHEAD is 0x00100000 here and 0x10000000 there. In XBSO, 0x00100000
   means WILDCARD_CHAR. */
#define XBOO_NO_READ_AHEAD                       0x00080000
#define XBOO_READ_AHEAD                          0x00100000

/* OP: callback and control operations */
#define XBOP_START                               1
/* START_WAIT is a bit of its own and does not contain START, so code that handles starting must
   test for both, operation & 3. Operations are bits so that two can be requested at once: REGISTER
   | SUSPEND is 0x00010100. */
#define XBOP_START_WAIT                          2
#define XBOP_STOP                                4
#define XBOP_REGISTER                            0x00000100
#define XBOP_DEREGISTER                          0x00000200
#define XBOP_SUSPEND                             0x00010000
#define XBOP_RESUME                              0x00020000

/* OT: object types */
#define XBOT_NONE                                0
#define XBOT_Q                                   1
#define XBOT_NAMELIST                            2
#define XBOT_PROCESS                             3
#define XBOT_STORAGE_CLASS                       4
#define XBOT_Q_MGR                               5
#define XBOT_CHANNEL                             6
#define XBOT_AUTH_INFO                           7
#define XBOT_TOPIC                               8
#define XBOT_COMM_INFO                           9
#define XBOT_CF_STRUC                            10
#define XBOT_LISTENER                            11
#define XBOT_SERVICE                             12
/* Values from 1001 up name subtypes and wildcards, while those up to 12 name kinds of object.
   XBOT_ALL and XBQT_ALL are both 1001, but the queue subtypes differ: local is 1004 here and 1 in
   XBQT, alias is 1002 here and 3 there. */
#define XBOT_ALL                                 1001
#define XBOT_ALIAS_Q                             1002
#define XBOT_MODEL_Q                             1003
#define XBOT_LOCAL_Q                             1004
#define XBOT_REMOTE_Q                            1005
#define XBOT_SENDER_CHANNEL                      1007
#define XBOT_SERVER_CHANNEL                      1008
/* Requester comes before receiver here, the reverse of XBCHT. Adding 1006 to an XBCHT value works
   for sender (1 gives 1007) and server (2 gives 1008) but turns receiver, 3, into 1009, which is
   REQUESTER_CHANNEL. Convert by name. */
#define XBOT_REQUESTER_CHANNEL                   1009
#define XBOT_RECEIVER_CHANNEL                    1010
/* CURRENT, SAVED and, further down, SHORT have no counterpart in XBCHT, so a conversion from these
   values to a channel type needs a branch for them. */
#define XBOT_CURRENT_CHANNEL                     1011
#define XBOT_SAVED_CHANNEL                       1012
#define XBOT_SVRCONN_CHANNEL                     1013
#define XBOT_CLNTCONN_CHANNEL                    1014
#define XBOT_SHORT_CHANNEL                       1015
#define XBOT_CHLAUTH                             1016
/* An object type, not to be confused with the attribute selector XBCA_REMOTE_Q_MGR_NAME, whose
   number is 2017. The two differ by exactly 1000 and by two letters in the name. */
#define XBOT_REMOTE_Q_MGR_NAME                   1017
#define XBOT_TT_CHANNEL                          1020
#define XBOT_AMQP_CHANNEL                        1021

/* PA: put authority */
#define XBPA_DEFAULT                             1
#define XBPA_CONTEXT                             2
#define XBPA_ONLY_MCA                            3
/* A value of its own, not a combination of others. Code that checks for MCA-only authority by
   testing bits would misread it, since 4 and 3 share no bit. */
#define XBPA_ALTERNATE_OR_MCA                    4

/* PAGECLAS: page classes */
#define XBPAGECLAS_4KB                           0
#define XBPAGECLAS_FIXED4KB                      1

/* PD: property descriptor */
#define XBPD_NONE                                0
/* NO_CONTEXT is 0 like NONE, and SUPPORT_OPTIONAL and USER_CONTEXT below are both 1. Support and
   context therefore have to stay in separate fields: combined in one integer, the two could not be
   told apart. */
#define XBPD_NO_CONTEXT                          0
#define XBPD_SUPPORT_OPTIONAL                    1
#define XBPD_USER_CONTEXT                        1
/* The support levels are far apart, 1, 0x400 and 0x00100000, and none of them is 0. A zero-filled
   support field therefore matches no level by comparison, not even OPTIONAL. */
#define XBPD_SUPPORT_REQUIRED_IF_LOCAL           0x00000400
#define XBPD_SUPPORT_REQUIRED                    0x00100000

/* PER: persistence */
#define XBPER_NOT_PERSISTENT                     0
#define XBPER_PERSISTENT                         1
/* This value defers the decision to the queue, so it has to be resolved before a message is
   classed. A plain truth test on the field would count 2 as persistent. */
#define XBPER_PERSISTENCE_AS_Q_DEF               2

/* PL: platforms */
#define XBPL_VANTOR                              1
/* Platform numbers are not application types. UNIX is 3 here and 6 in XBAT; WINDOWS_NT is 11 in
   both, which can hide a mix-up when code is tried on that platform alone. */
#define XBPL_MIDRANGE                            2
#define XBPL_UNIX                                3
#define XBPL_MAINFRAME_VM                        4
#define XBPL_WINDOWS                             5
#define XBPL_WINDOWS_NT                          11
#define XBPL_FAULT_TOLERANT                      12
#define XBPL_REALTIME                            13
#define XBPL_CLUSTERED_SERVER                    15
#define XBPL_DATACENTER_OS                       18
#define XBPL_EMBEDDED                            23
#define XBPL_CONTAINER                           27
#define XBPL_APPLIANCE                           28

/* PMO: put message options */
#define XBPMO_NONE                               0
#define XBPMO_SYNCPOINT                          2
#define XBPMO_NO_SYNCPOINT                       4
/* DEFAULT_CONTEXT and NO_CONTEXT (0x4000) are distinct bits, and setting neither is a third case.
   The name NO_CONTEXT also occurs in XBAT and XBPD, where it is 0; here it is a bit that must be
   set to have an effect. */
#define XBPMO_DEFAULT_CONTEXT                    0x00000020
#define XBPMO_NEW_MSG_ID                         0x00000040
#define XBPMO_NEW_CORREL_ID                      0x00000080
#define XBPMO_PASS_IDENTITY_CONTEXT              0x00000100
#define XBPMO_PASS_ALL_CONTEXT                   0x00000200
#define XBPMO_SET_IDENTITY_CONTEXT               0x00000400
#define XBPMO_SET_ALL_CONTEXT                    0x00000800
#define XBPMO_ALTERNATE_USER_AUTHORITY           0x00001000
#define XBPMO_FAIL_IF_QUIESCING                  0x00002000
#define XBPMO_NO_CONTEXT                         0x00004000
#define XBPMO_LOGICAL_ORDER                      0x00008000
/* ASYNC_RESPONSE and SYNC_RESPONSE are separate bits, so a caller that sets neither has not
   chosen. Code that depends on having the outcome when the put returns should set SYNC_RESPONSE
   rather than just omit the other. */
#define XBPMO_ASYNC_RESPONSE                     0x00010000
#define XBPMO_SYNC_RESPONSE                      0x00020000
#define XBPMO_RESOLVE_LOCAL_Q                    0x00040000
#define XBPMO_WARN_IF_NO_SUBS_MATCHED            0x00080000
#define XBPMO_RETAIN                             0x00200000
#define XBPMO_MD_FOR_OUTPUT_ONLY                 0x00800000
#define XBPMO_SCOPE_QMGR                         0x04000000
#define XBPMO_SUPPRESS_REPLYTO                   0x08000000
/* The highest option bit in this header, shared in value with XBSO_READ_AHEAD. Bit 31 is not used
   by any option, so the masks fit a signed 32-bit integer and combining them cannot turn the
   result negative. */
#define XBPMO_NOT_OWN_SUBS                       0x10000000

/* PRI: priority */
#define XBPRI_PRIORITY_AS_PUBLISHED              (-3)
/* Real priorities count up from 0, so the special values are negative. A check that rejects
   anything below 0 would refuse them, and a zero-filled field asks for priority 0, not for the
   default of the queue. */
#define XBPRI_PRIORITY_AS_PARENT                 (-2)
#define XBPRI_PRIORITY_AS_Q_DEF                  (-1)

/* PROP: property control */
#define XBPROP_COMPATIBILITY                     0
/* NONE is 1 in this family, and 0 is COMPATIBILITY. Code that clears the field to 0 to suppress
   properties gets the compatible treatment instead. */
#define XBPROP_NONE                              1
#define XBPROP_ALL                               2
#define XBPROP_FORCE_RFH2                        3
#define XBPROP_V6COMPAT                          4

/* QA: queue attribute values */
#define XBQA_GET_ALLOWED                         0
/* The get pair and the put pair share the values 0 and 1, so a 1 says that something is inhibited
   but not what. The selector tells which: XBIA_INHIBIT_GET, 9, or XBIA_INHIBIT_PUT, 10. */
#define XBQA_GET_INHIBITED                       1
#define XBQA_PUT_ALLOWED                         0
#define XBQA_PUT_INHIBITED                       1

/* QDT: queue definition types */
#define XBQDT_PREDEFINED                         1
/* Dynamic queues are the values 2 to 4, so code that asks whether a queue is dynamic must cover
   all three or test for anything but PREDEFINED. */
#define XBQDT_PERMANENT_DYNAMIC                  2
#define XBQDT_TEMPORARY_DYNAMIC                  3
#define XBQDT_SHARED_DYNAMIC                     4

/* QMSTA: queue manager status */
#define XBQMSTA_STARTING                         1
/* State numbers differ between the status families. RUNNING is 2 here and in XBSVC_STATUS but 3 in
   XBCHS, and STOPPING is 3 for a listener and 4 for a channel. A shared display routine needs to
   know the kind of object as well as the number. */
#define XBQMSTA_RUNNING                          2
#define XBQMSTA_QUIESCING                        3
#define XBQMSTA_STANDBY                          4

/* QMT: cluster queue manager types */
#define XBQMT_NORMAL                             0
#define XBQMT_REPOSITORY                         1

/* QSGD: queue sharing group disposition */
#define XBQSGD_ALL                               (-1)
/* The wildcard is not the same number everywhere: ALL is -1 here and in XBSUB_DURABLE, XBSUBTYPE
   and XBXPT, 5 in XBCHT, and 1001 in XBOT and XBQT. It is a filter value, and 0 is a real
   disposition, so a zero-filled filter does not mean "any". */
#define XBQSGD_Q_MGR                             0
#define XBQSGD_COPY                              1
#define XBQSGD_SHARED                            2
#define XBQSGD_GROUP                             3
#define XBQSGD_PRIVATE                           4

/* QT: queue types */
#define XBQT_LOCAL                               1
#define XBQT_MODEL                               2
#define XBQT_ALIAS                               3
/* The values 4 and 5 have no name here, so queue types are not a dense range. A loop or array over
   local, model, alias, remote and cluster has to use 1, 2, 3, 6 and 7. */
#define XBQT_REMOTE                              6
#define XBQT_CLUSTER                             7
#define XBQT_ALL                                 1001

/* RC: reason codes */
#define XBRC_NONE                                0
/* Reasons other than 0 start at 2001, with gaps such as 2015 and 2028, so a text lookup goes by
   value. The XBRCCF codes start at 3001 and do not overlap, which lets one reason field and one
   table hold both families. A reason explains a completion code and does not replace it: severity
   is in XBCC. */
#define XBRC_ALIAS_BASE_Q_TYPE_ERROR             2001
#define XBRC_ALREADY_CONNECTED                   2002
#define XBRC_BACKED_OUT                          2003
#define XBRC_BUFFER_ERROR                        2004
#define XBRC_BUFFER_LENGTH_ERROR                 2005
#define XBRC_CHAR_ATTR_LENGTH_ERROR              2006
#define XBRC_CHAR_ATTRS_ERROR                    2007
#define XBRC_CHAR_ATTRS_TOO_SHORT                2008
#define XBRC_CONNECTION_BROKEN                   2009
#define XBRC_DATA_LENGTH_ERROR                   2010
#define XBRC_DYNAMIC_Q_NAME_ERROR                2011
#define XBRC_ENVIRONMENT_ERROR                   2012
#define XBRC_EXPIRY_ERROR                        2013
#define XBRC_FEEDBACK_ERROR                      2014
/* The reason given when a get is refused, 2016. XBQA_GET_INHIBITED has the same ending but is the
   attribute value 1, so comparing a reason with it would never match this condition. */
#define XBRC_GET_INHIBITED                       2016
#define XBRC_HANDLE_NOT_AVAILABLE                2017
#define XBRC_HCONN_ERROR                         2018
#define XBRC_HOBJ_ERROR                          2019
#define XBRC_INHIBIT_VALUE_ERROR                 2020
#define XBRC_INT_ATTR_COUNT_ERROR                2021
#define XBRC_INT_ATTR_COUNT_TOO_SMALL            2022
#define XBRC_INT_ATTRS_ARRAY_ERROR               2023
#define XBRC_SYNCPOINT_LIMIT_REACHED             2024
#define XBRC_MAX_CONNS_LIMIT_REACHED             2025
#define XBRC_MD_ERROR                            2026
#define XBRC_MISSING_REPLY_TO_Q                  2027
#define XBRC_MSG_TYPE_ERROR                      2029
#define XBRC_MSG_TOO_BIG_FOR_Q                   2030
#define XBRC_MSG_TOO_BIG_FOR_Q_MGR               2031
/* A program that reads until a queue is empty has to treat this reason as the end of its loop and
   not as a fault, and still handle the other reasons that come with a failed get. */
#define XBRC_NO_MSG_AVAILABLE                    2033
#define XBRC_NO_MSG_UNDER_CURSOR                 2034
#define XBRC_NOT_AUTHORIZED                      2035
/* Five reasons, 2036 to 2040, report that a handle was opened without the XBOO option an operation
   needs: BROWSE, an INPUT mode, INQUIRE, OUTPUT or SET. The remedy lies in the open call and not
   in the call that returned the reason. */
#define XBRC_NOT_OPEN_FOR_BROWSE                 2036
#define XBRC_NOT_OPEN_FOR_INPUT                  2037
#define XBRC_NOT_OPEN_FOR_INQUIRE                2038
#define XBRC_NOT_OPEN_FOR_OUTPUT                 2039
#define XBRC_NOT_OPEN_FOR_SET                    2040
#define XBRC_OBJECT_CHANGED                      2041
#define XBRC_OBJECT_IN_USE                       2042
#define XBRC_OBJECT_TYPE_ERROR                   2043
#define XBRC_OD_ERROR                            2044
#define XBRC_OPTION_NOT_VALID_FOR_TYPE           2045
#define XBRC_OPTIONS_ERROR                       2046
#define XBRC_PERSISTENCE_ERROR                   2047
#define XBRC_PERSISTENT_NOT_ALLOWED              2048
#define XBRC_PRIORITY_EXCEEDS_MAXIMUM            2049
#define XBRC_PRIORITY_ERROR                      2050
#define XBRC_PUT_INHIBITED                       2051
#define XBRC_Q_DELETED                           2052
#define XBRC_Q_FULL                              2053
#define XBRC_Q_NOT_EMPTY                         2055
#define XBRC_Q_SPACE_NOT_AVAILABLE               2056
#define XBRC_Q_TYPE_ERROR                        2057
#define XBRC_Q_MGR_NAME_ERROR                    2058
#define XBRC_Q_MGR_NOT_AVAILABLE                 2059
#define XBRC_REPORT_OPTIONS_ERROR                2061
#define XBRC_SECURITY_ERROR                      2063
#define XBRC_SELECTOR_COUNT_ERROR                2065
#define XBRC_SELECTOR_LIMIT_EXCEEDED             2066
#define XBRC_SELECTOR_ERROR                      2067
#define XBRC_SELECTOR_NOT_FOR_TYPE               2068
#define XBRC_SIGNAL_OUTSTANDING                  2069
#define XBRC_STORAGE_NOT_AVAILABLE               2071
#define XBRC_SYNCPOINT_NOT_AVAILABLE             2072
/* Two reasons deal with a message longer than the buffer, and they differ in whether truncation
   was accepted. Code that sets XBGMO_ACCEPT_TRUNCATED_MSG must look for 2079, and code that does
   not must look for 2080; in either case the buffer does not hold the whole message. */
#define XBRC_TRUNCATED_MSG_ACCEPTED              2079
#define XBRC_TRUNCATED_MSG_FAILED                2080
#define XBRC_UNKNOWN_ALIAS_BASE_Q                2082
#define XBRC_UNKNOWN_OBJECT_NAME                 2085
#define XBRC_UNKNOWN_OBJECT_Q_MGR                2086
#define XBRC_UNKNOWN_REMOTE_Q_MGR                2087
#define XBRC_WAIT_INTERVAL_ERROR                 2090
#define XBRC_XMIT_Q_TYPE_ERROR                   2091
#define XBRC_XMIT_Q_USAGE_ERROR                  2092
#define XBRC_CONTEXT_HANDLE_ERROR                2097
#define XBRC_OBJECT_ALREADY_EXISTS               2100
#define XBRC_RESOURCE_PROBLEM                    2102
#define XBRC_UOW_IN_PROGRESS                     2128
#define XBRC_CNO_ERROR                           2139
/* An ending queue manager and an ending connection have two reasons each, 2161 and 2162 here and
   2202 and 2203 further down. They are not adjacent, so a program that is to shut down in an
   orderly way has to list all four. */
#define XBRC_Q_MGR_QUIESCING                     2161
#define XBRC_Q_MGR_STOPPING                      2162
#define XBRC_PMO_ERROR                           2173
#define XBRC_GMO_ERROR                           2186
#define XBRC_UNEXPECTED_ERROR                    2195
#define XBRC_CONNECTION_QUIESCING                2202
#define XBRC_CONNECTION_STOPPING                 2203
#define XBRC_MSG_ID_ERROR                        2206
#define XBRC_CORREL_ID_ERROR                     2207
#define XBRC_FILE_SYSTEM_ERROR                   2208
#define XBRC_NO_MSG_LOCKED                       2209
#define XBRC_CONNECTION_NOT_AUTHORIZED           2217
#define XBRC_CALL_IN_PROGRESS                    2219
#define XBRC_Q_MGR_NOT_ACTIVE                    2223
#define XBRC_GROUP_ID_ERROR                      2258
#define XBRC_CD_ERROR                            2277
#define XBRC_CLIENT_CONN_ERROR                   2278
#define XBRC_CHANNEL_STOPPED_BY_USER             2279
#define XBRC_API_EXIT_ERROR                      2374
#define XBRC_SCO_ERROR                           2380
#define XBRC_SD_ERROR                            2424
#define XBRC_TOPIC_STRING_ERROR                  2425
#define XBRC_STS_ERROR                           2426
#define XBRC_NO_SUBSCRIPTION                     2428
#define XBRC_SUBSCRIPTION_IN_USE                 2429
#define XBRC_SUB_ALREADY_EXISTS                  2432
#define XBRC_DURABILITY_NOT_ALLOWED              2436
#define XBRC_NO_RETAINED_MSG                     2437
#define XBRC_SRO_ERROR                           2438
#define XBRC_SUB_NAME_ERROR                      2440
#define XBRC_OBJECT_STRING_ERROR                 2441
#define XBRC_PROPERTY_NAME_ERROR                 2442
#define XBRC_CBD_ERROR                           2444
#define XBRC_CTLO_ERROR                          2445
#define XBRC_CALLBACK_TYPE_ERROR                 2446
#define XBRC_CALLBACK_NOT_REGISTERED             2448
/* Reasons of the form name plus _ERROR mostly point at one structure or argument, and the names
   match the option families: CMHO, DMHO, SMPO and IMPO are 2461 to 2464, but DMPO is 2481 and CNO
   2139. The numbers give no way to compute the structure. */
#define XBRC_HMSG_ERROR                          2460
#define XBRC_CMHO_ERROR                          2461
#define XBRC_DMHO_ERROR                          2462
#define XBRC_SMPO_ERROR                          2463
#define XBRC_IMPO_ERROR                          2464
#define XBRC_PROPERTY_VALUE_TOO_BIG              2469
#define XBRC_PROPERTY_NOT_AVAILABLE              2471
#define XBRC_PROPERTY_TYPE_ERROR                 2473
#define XBRC_DMPO_ERROR                          2481
#define XBRC_PD_ERROR                            2482
#define XBRC_CALLBACK_ROUTINE_ERROR              2486
#define XBRC_CALLBACK_LINK_ERROR                 2487
#define XBRC_OPERATION_ERROR                     2488
#define XBRC_BMHO_ERROR                          2489
#define XBRC_SELECTION_STRING_ERROR              2519
#define XBRC_INVALID_DESTINATION                 2522
#define XBRC_CHANNEL_NOT_AVAILABLE               2537
#define XBRC_HOST_NOT_AVAILABLE                  2538
#define XBRC_CHANNEL_CONFIG_ERROR                2539
#define XBRC_UNKNOWN_CHANNEL_NAME                2540
#define XBRC_STANDBY_Q_MGR                       2543
/* The reasons from 2544 to 2548 all concern reconnection but are not all failures: RECONNECTED,
   2545, reports success. A range test would treat a restored connection like RECONNECT_FAILED, so
   handle them singly. */
#define XBRC_RECONNECTING                        2544
#define XBRC_RECONNECTED                         2545
#define XBRC_RECONNECT_QMID_MISMATCH             2546
#define XBRC_RECONNECT_INCOMPATIBLE              2547
#define XBRC_RECONNECT_FAILED                    2548
#define XBRC_CALL_INTERRUPTED                    2549
#define XBRC_DEF_SYNCPOINT_INHIBITED             2559
#define XBRC_BNO_ERROR                           2562
#define XBRC_CSP_ERROR                           2595

/* RCCF: PCF reason codes */
#define XBRCCF_CFH_TYPE_ERROR                    3001
#define XBRCCF_CFH_LENGTH_ERROR                  3002
#define XBRCCF_CFH_VERSION_ERROR                 3003
#define XBRCCF_CFH_MSG_SEQ_NUMBER_ERR            3004
#define XBRCCF_CFH_CONTROL_ERROR                 3005
#define XBRCCF_CFH_PARM_COUNT_ERROR              3006
#define XBRCCF_CFH_COMMAND_ERROR                 3007
#define XBRCCF_COMMAND_FAILED                    3008
/* Length and identifier errors are split by parameter structure, so one mistake has several codes:
   the length errors are 3009 and 3010 here, 3024 and 3028 further down, and 3133. A caller that
   wants "bad length" as one case must list them, along with 3002 for the header. */
#define XBRCCF_CFIN_LENGTH_ERROR                 3009
#define XBRCCF_CFST_LENGTH_ERROR                 3010
#define XBRCCF_CFST_STRING_LENGTH_ERR            3011
#define XBRCCF_FORCE_VALUE_ERROR                 3012
#define XBRCCF_STRUCTURE_TYPE_ERROR              3013
#define XBRCCF_CFIN_PARM_ID_ERROR                3014
#define XBRCCF_CFST_PARM_ID_ERROR                3015
#define XBRCCF_MSG_LENGTH_ERROR                  3016
#define XBRCCF_CFIN_DUPLICATE_PARM               3017
#define XBRCCF_CFST_DUPLICATE_PARM               3018
/* The count can be wrong in two ways: these two codes say that too few or too many parameters were
   supplied, while CFH_PARM_COUNT_ERROR, 3006, is about the count field in the header. */
#define XBRCCF_PARM_COUNT_TOO_SMALL              3019
#define XBRCCF_PARM_COUNT_TOO_BIG                3020
#define XBRCCF_Q_TYPE_ERROR                      3021
#define XBRCCF_MD_FORMAT_ERROR                   3023
#define XBRCCF_CFSL_LENGTH_ERROR                 3024
#define XBRCCF_REPLACE_VALUE_ERROR               3025
#define XBRCCF_CFIL_DUPLICATE_VALUE              3026
#define XBRCCF_CFIL_COUNT_ERROR                  3027
#define XBRCCF_CFIL_LENGTH_ERROR                 3028
#define XBRCCF_PARM_SEQUENCE_ERROR               3035
#define XBRCCF_CFIL_PARM_ID_ERROR                3047
#define XBRCCF_CFGR_LENGTH_ERROR                 3133
#define XBRCCF_OBJECT_NAME_ERROR                 4001
#define XBRCCF_OBJECT_OPEN                       4002
/* The same condition has another number among the XBRC codes, where OBJECT_ALREADY_EXISTS is 2100.
   NO_SUBSCRIPTION and SUB_NAME_ERROR are doubled likewise, 2428 and 2440 there against 4009 and
   4008 here, so code that handles both kinds of failure must check both names. */
#define XBRCCF_OBJECT_ALREADY_EXISTS             4003
/* "Nothing there" has several codes depending on what was asked for, among them 4004, 4005, 4006,
   4010, 4011 and 4014. A monitor for which an absent channel status is normal should accept
   CHL_STATUS_NOT_FOUND without also hiding CHANNEL_NOT_FOUND. */
#define XBRCCF_NONE_FOUND                        4004
#define XBRCCF_CHANNEL_NOT_FOUND                 4005
#define XBRCCF_CHL_STATUS_NOT_FOUND              4006
#define XBRCCF_LISTENER_NOT_STARTED              4007
#define XBRCCF_SUB_NAME_ERROR                    4008
#define XBRCCF_NO_SUBSCRIPTION                   4009
#define XBRCCF_TOPIC_STRING_NOT_FOUND            4010
#define XBRCCF_CLUSTER_Q_MGR_NOT_FOUND           4011
#define XBRCCF_COMMAND_INHIBITED                 4012
#define XBRCCF_PARM_VALUE_ERROR                  4013
#define XBRCCF_UNKNOWN_Q_NAME                    4014
#define XBRCCF_FUNCTION_RESTRICTED               4015

/* RCN: reconnect options */
#define XBRCN_NO                                 0
/* These are plain values, unlike the XBCNO reconnect bits. NO and DISABLED are different settings,
   0 and 3, so a truth test would count DISABLED as a wish to reconnect. */
#define XBRCN_YES                                1
#define XBRCN_Q_MGR                              2
#define XBRCN_DISABLED                           3

/* RL: returned length */
#define XBRL_UNDEFINED                           (-1)

/* RO: report options */
#define XBRO_NONE                                0
#define XBRO_COA                                 0x00000100
#define XBRO_COD                                 0x00000800
/* One bit with a meaning of its own, not the union of the DISCARD_MSG and EXPIRATION bits, which
   are 0x08000000 and 0x00200000. Setting it requests neither of those, and testing for them does
   not find it. */
#define XBRO_PASS_DISCARD_AND_EXPIRY             0x00004000
#define XBRO_EXPIRATION                          0x00200000
#define XBRO_EXCEPTION                           0x01000000
#define XBRO_DISCARD_MSG                         0x08000000

/* SCA: TLS client authentication */
#define XBSCA_REQUIRED                           0
/* Zero means REQUIRED, so the sense is the reverse of a usual flag: if (value) is true when a
   client certificate is optional. A zero-filled setting therefore demands one. */
#define XBSCA_OPTIONAL                           1

/* SMPO: set property options */
#define XBSMPO_NONE                              0
/* SET_FIRST is 0 and is in force when none of the four position bits below is set, that is when
   options & 15 is 0. */
#define XBSMPO_SET_FIRST                         0
#define XBSMPO_SET_PROP_UNDER_CURSOR             1
#define XBSMPO_SET_PROP_AFTER_CURSOR             2
#define XBSMPO_APPEND_PROPERTY                   4
#define XBSMPO_SET_PROP_BEFORE_CURSOR            8

/* SO: subscription options */
#define XBSO_NONE                                0
/* NON_DURABLE is 0, so durability is tested by the DURABLE bit, 8. The inquiry values are
   different: XBSUB_DURABLE_YES is 1 and XBSUB_DURABLE_NO is 2, so a result from there cannot be
   used as an option. */
#define XBSO_NON_DURABLE                         0
/* ALTER, CREATE and RESUME are separate bits so that they can be joined: CREATE | RESUME is 6 and
   covers both a missing and an existing subscription in one call. A check for one of them has to
   use & and not ==. */
#define XBSO_ALTER                               1
#define XBSO_CREATE                              2
#define XBSO_RESUME                              4
#define XBSO_DURABLE                             8
#define XBSO_GROUP_SUB                           0x00000010
#define XBSO_MANAGED                             0x00000020
#define XBSO_SET_IDENTITY_CONTEXT                0x00000040
#define XBSO_NO_MULTICAST                        0x00000080
#define XBSO_FIXED_USERID                        0x00000100
#define XBSO_ANY_USERID                          0x00000200
#define XBSO_PUBLICATIONS_ON_REQUEST             0x00000800
#define XBSO_NEW_PUBLICATIONS_ONLY               0x00001000
#define XBSO_FAIL_IF_QUIESCING                   0x00002000
#define XBSO_ALTERNATE_USER_AUTHORITY            0x00040000
#define XBSO_WILDCARD_CHAR                       0x00100000
#define XBSO_WILDCARD_TOPIC                      0x00200000
#define XBSO_SET_CORREL_ID                       0x00400000
/* SCOPE_QMGR has the same bit in XBPMO, but the neighbours differ: 0x08000000 is NO_READ_AHEAD
   here and SUPPRESS_REPLYTO there, and 0x10000000 is READ_AHEAD here and NOT_OWN_SUBS there. */
#define XBSO_SCOPE_QMGR                          0x04000000
#define XBSO_NO_READ_AHEAD                       0x08000000
#define XBSO_READ_AHEAD                          0x10000000

/* SR: subscription request actions */
#define XBSR_ACTION_PUBLICATION                  1

/* SRO: subscription request options */
#define XBSRO_NONE                               0
#define XBSRO_FAIL_IF_QUIESCING                  0x00002000

/* STAT: status types */
#define XBSTAT_TYPE_ASYNC_ERROR                  0
/* ASYNC_ERROR is 0, so a status request whose type was never set asks about asynchronous errors
   and not about reconnection. */
#define XBSTAT_TYPE_RECONNECTION                 1
#define XBSTAT_TYPE_RECONNECTION_ERROR           2

/* SUB: subscription durability */
#define XBSUB_DURABLE_ALL                        (-1)
/* Compare with the names and do not test for truth: NO is 2 and would count as true, and so would
   the wildcard -1. AS_PARENT, 0, means that the answer has to be looked up further up the topic
   tree. */
#define XBSUB_DURABLE_AS_PARENT                  0
#define XBSUB_DURABLE_YES                        1
#define XBSUB_DURABLE_NO                         2

/* SUBTYPE: subscription types */
#define XBSUBTYPE_USER                           (-2)
/* USER and ALL are negative because they select groups of subscriptions; the types of a single
   subscription are 1 to 3. The value 0 has no name here, so a zero-filled filter is not the same
   as ALL. */
#define XBSUBTYPE_ALL                            (-1)
#define XBSUBTYPE_API                            1
#define XBSUBTYPE_ADMIN                          2
#define XBSUBTYPE_PROXY                          3

/* SUS: cluster suspend state */
#define XBSUS_NO                                 0
#define XBSUS_YES                                1

/* SVC_STATUS: listener and service status */
#define XBSVC_STATUS_STOPPED                     0
/* STOPPED is 0 here, whereas 0 in XBCHS is INACTIVE and STOPPED is 6. The order also differs from
   XBQMSTA, which has no value for a stopped queue manager. */
#define XBSVC_STATUS_STARTING                    1
#define XBSVC_STATUS_RUNNING                     2
#define XBSVC_STATUS_STOPPING                    3
#define XBSVC_STATUS_RETRYING                    4

/* TYPE: property data types */
#define XBTYPE_BOOLEAN                           4
/* The values double from 4 to 0x800, so several types fit into one mask. They are not sizes: INT16
   is 0x20, which is 32 in decimal, and INT32 is 0x40, which is 64. Take the length of a value from
   a switch on the type. */
#define XBTYPE_BYTE_STRING                       8
#define XBTYPE_INT8                              0x00000010
#define XBTYPE_INT16                             0x00000020
#define XBTYPE_INT32                             0x00000040
#define XBTYPE_INT64                             0x00000080
#define XBTYPE_FLOAT32                           0x00000100
#define XBTYPE_FLOAT64                           0x00000200
#define XBTYPE_STRING                            0x00000400
/* A null property has a type of its own, and it is not 0. Zero has no name in this family, so it
   can serve to mark a type that has not been filled in. */
#define XBTYPE_NULL                              0x00000800

/* US: queue usage */
#define XBUS_NORMAL                              0
#define XBUS_TRANSMISSION                        1

/* USAGE_DS: usage data set types */
#define XBUSAGE_DS_OLDEST_ACTIVE_UOW             10
/* The types start at 10, and 0 has no name, so a field that was never set cannot be mistaken for
   one of the three. */
#define XBUSAGE_DS_OLDEST_PS_RECOVERY            11
#define XBUSAGE_DS_OLDEST_CF_RECOVERY            12

/* USAGE_EXPAND: page set expansion */
#define XBUSAGE_EXPAND_USER                      1
#define XBUSAGE_EXPAND_SYSTEM                    2
/* NONE is 3 here, not 0 as in most option families, so clearing the field does not switch
   expansion off. */
#define XBUSAGE_EXPAND_NONE                      3

/* USAGE_PS: page set status */
#define XBUSAGE_PS_AVAILABLE                     0
#define XBUSAGE_PS_DEFINED                       1
#define XBUSAGE_PS_OFFLINE                       2
/* NOT_DEFINED is a separate state and not the complement of DEFINED: a page set can also be
   AVAILABLE, OFFLINE or SUSPENDED. Since AVAILABLE is 0, a truth test is true for the states that
   are not available. */
#define XBUSAGE_PS_NOT_DEFINED                   3
#define XBUSAGE_PS_SUSPENDED                     4

/* USEDLQ: dead-letter queue use */
#define XBUSEDLQ_AS_PARENT                       0
/* NO is 1 and YES is 2, the reverse of XBSUB_DURABLE, where YES is 1 and NO is 2, while XBSUS has
   NO as 0 and YES as 1. A shared yes/no conversion for the three families would give wrong
   answers. */
#define XBUSEDLQ_NO                              1
#define XBUSEDLQ_YES                             2

/* WI: wait interval */
#define XBWI_UNLIMITED                           (-1)

/* XPT: transport types */
#define XBXPT_ALL                                (-1)
/* LOCAL is 0, so a zero-filled transport type picks local connections and not all of them; a
   filter for any transport has to be set to -1. */
#define XBXPT_LOCAL                              0
#define XBXPT_LU62                               1
#define XBXPT_TCP                                2

#endif /* XBMC_H */
