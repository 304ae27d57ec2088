/*
 * Classifies attribute selectors for an inquiry through two lookups that keep no state, so they
 * can be called in any order. The range tests in attrs.h tell only which kind of selector a number
 * could be; these switches decide whether it is supported. An integer selector gets a yes or no, a
 * character selector gets its fixed width in bytes. Anything not listed falls to the default
 * branch and counts as unknown.
 */
#include "attrs.h"

#include "xbmc.h"

namespace xbqm {

// A number that passes IsIntSelector can still be refused here, because the range 1 to 2000 is
// much wider than this list. A new integer attribute stays unknown until it has a case.
bool KnownIntSelector(int32_t s) {
  switch (s) {
    case XBIA_CODED_CHAR_SET_ID:
    case XBIA_CURRENT_Q_DEPTH:
    case XBIA_DEF_PERSISTENCE:
    case XBIA_DEFINITION_TYPE:
    case XBIA_INHIBIT_GET:
    case XBIA_INHIBIT_PUT:
    case XBIA_MAX_HANDLES:
    case XBIA_USAGE:
    case XBIA_MAX_MSG_LENGTH:
    case XBIA_MAX_Q_DEPTH:
    case XBIA_OPEN_INPUT_COUNT:
    case XBIA_OPEN_OUTPUT_COUNT:
    case XBIA_NAME_COUNT:
    case XBIA_Q_TYPE:
    case XBIA_COMMAND_LEVEL:
    case XBIA_PLATFORM:
    case XBIA_HIGH_Q_DEPTH:
    case XBIA_MSG_ENQ_COUNT:
    case XBIA_MSG_DEQ_COUNT:
    case XBIA_PERFORMANCE_EVENT:
    case XBIA_PAGESET_ID:
    case XBIA_QSG_DISP:
    case XBIA_ACTIVE_CHANNELS:
    case XBIA_MAX_CHANNELS:
    case XBIA_TCP_CHANNELS:
    case XBIA_SUB_COUNT:
    case XBIA_PUB_COUNT:
      return true;
    default:
      return false;
  }
}

// Zero doubles as the answer for "not a character attribute", so no listed selector may have
// length 0. Cases are grouped by width: XBCA_Q_NAME gives 48 and XBCA_Q_DESC gives 64, so both
// together take 112 bytes of the caller's buffer.
int32_t CharAttrLength(int32_t s) {
  switch (s) {
    case XBCA_LU62_ARM_SUFFIX:
      return 2;
    case XBCA_QSG_NAME:
      return 4;
    case XBCA_ALTERATION_TIME:
    case XBCA_CREATION_TIME:
    case XBCA_LU_GROUP_NAME:
    case XBCA_LU_NAME:
    case XBCA_STORAGE_CLASS:
    case XBCA_TCP_NAME:
    case XBCA_VERSION:
      return 8;
    case XBCA_ALTERATION_DATE:
    case XBCA_CF_STRUC_NAME:
    case XBCA_CREATION_DATE:
    case XBCA_IGQ_USER_ID:
      return 12;
    case XBCA_INSTALLATION_NAME:
      return 16;
    case XBCA_DNS_GROUP:
      return 18;
    case XBCA_CHINIT_SERVICE_PARM:
    case XBCA_CLUSTER_WORKLOAD_DATA:
      return 32;
    case XBCA_BACKOUT_REQ_Q_NAME:
    case XBCA_BASE_OBJECT_NAME:
    case XBCA_CLUSTER_NAME:
    case XBCA_CLUSTER_NAMELIST:
    case XBCA_CLUS_CHL_NAME:
    case XBCA_COMMAND_INPUT_Q_NAME:
    case XBCA_COMM_INFO_NAME:
    case XBCA_CONN_AUTH:
    case XBCA_DEAD_LETTER_Q_NAME:
    case XBCA_DEF_XMIT_Q_NAME:
    case XBCA_INITIATION_Q_NAME:
    case XBCA_NAMELIST_NAME:
    case XBCA_PARENT:
    case XBCA_PROCESS_NAME:
    case XBCA_Q_MGR_IDENTIFIER:
    case XBCA_Q_MGR_NAME:
    case XBCA_Q_NAME:
    case XBCA_REMOTE_Q_MGR_NAME:
    case XBCA_REMOTE_Q_NAME:
    case XBCA_REPOSITORY_NAME:
    case XBCA_REPOSITORY_NAMELIST:
    case XBCA_SSL_CRL_NAMELIST:
    case XBCA_XMIT_Q_NAME:
    case XBCA_STREAM_QUEUE_NAME:
      return 48;
    case XBCA_CERT_LABEL:
    case XBCA_QSG_CERT_LABEL:
    case XBCA_INSTALLATION_DESC:
    case XBCA_NAMELIST_DESC:
    case XBCA_PROCESS_DESC:
    case XBCA_Q_DESC:
    case XBCA_Q_MGR_DESC:
    case XBCA_TRIGGER_DATA:
      return 64;
    case XBCA_CHANNEL_AUTO_DEF_EXIT:
    case XBCA_CLUSTER_WORKLOAD_EXIT:
    case XBCA_CUSTOM:
    case XBCA_ENV_DATA:
    case XBCA_USER_DATA:
      return 128;
    case XBCA_APPL_ID:
    case XBCA_INSTALLATION_PATH:
    case XBCA_SSL_CRYPTO_HARDWARE:
    case XBCA_SSL_KEY_REPOSITORY:
    case XBCA_INITIAL_KEY:
      return 256;
    case XBCA_SSL_KEY_REPO_PASSWORD:
      return 1536;
    case XBCA_NAMES:
      return 12288;
    default:
      return 0;
  }
}

}  // namespace xbqm
