/*
 * Tells how many bytes an inquiry returns for character attributes, one selector at a time or
 * summed over a list. getAttrInfo relies on getAttrLength, which runs extendCharAttrs before
 * searching, so a lookup sees the completed table. The table is written here only inside the
 * call_once, which is why lookups take no lock.
 */
#include "zarvo/xbiattrs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zarvo/xbiglobals.h"

namespace zarvo {

namespace internal {

// Values come back end to end, so a wrong length here would misplace those after it. XBCA_NAMES
// has room for 256 names of 48 bytes.
std::unordered_map<int32_t, int32_t> builtInCharAttrLengths() {
  return {
      {XBCA_LU62_ARM_SUFFIX, 2},
      {XBCA_QSG_NAME, 4},
      {XBCA_ALTERATION_TIME, 8},
      {XBCA_CREATION_TIME, 8},
      {XBCA_LU_GROUP_NAME, 8},
      {XBCA_LU_NAME, 8},
      {XBCA_STORAGE_CLASS, 8},
      {XBCA_TCP_NAME, 8},
      {XBCA_VERSION, 8},
      {XBCA_ALTERATION_DATE, 12},
      {XBCA_CF_STRUC_NAME, 12},
      {XBCA_CREATION_DATE, 12},
      {XBCA_IGQ_USER_ID, 12},
      {XBCA_INSTALLATION_NAME, 16},
      {XBCA_DNS_GROUP, 18},
      {XBCA_CHINIT_SERVICE_PARM, 32},
      {XBCA_CLUSTER_WORKLOAD_DATA, 32},
      {XBCA_BACKOUT_REQ_Q_NAME, 48},
      {XBCA_BASE_OBJECT_NAME, 48},
      {XBCA_CLUSTER_NAME, 48},
      {XBCA_CLUSTER_NAMELIST, 48},
      {XBCA_CLUS_CHL_NAME, 48},
      {XBCA_COMMAND_INPUT_Q_NAME, 48},
      {XBCA_COMM_INFO_NAME, 48},
      {XBCA_CONN_AUTH, 48},
      {XBCA_DEAD_LETTER_Q_NAME, 48},
      {XBCA_DEF_XMIT_Q_NAME, 48},
      {XBCA_INITIATION_Q_NAME, 48},
      {XBCA_NAMELIST_NAME, 48},
      {XBCA_PARENT, 48},
      {XBCA_PROCESS_NAME, 48},
      {XBCA_Q_MGR_IDENTIFIER, 48},
      {XBCA_Q_MGR_NAME, 48},
      {XBCA_Q_NAME, 48},
      {XBCA_REMOTE_Q_MGR_NAME, 48},
      {XBCA_REMOTE_Q_NAME, 48},
      {XBCA_REPOSITORY_NAME, 48},
      {XBCA_REPOSITORY_NAMELIST, 48},
      {XBCA_SSL_CRL_NAMELIST, 48},
      {XBCA_XMIT_Q_NAME, 48},
      {XBCA_CERT_LABEL, 64},
      {XBCA_QSG_CERT_LABEL, 64},
      {XBCA_INSTALLATION_DESC, 64},
      {XBCA_NAMELIST_DESC, 64},
      {XBCA_PROCESS_DESC, 64},
      {XBCA_Q_DESC, 64},
      {XBCA_Q_MGR_DESC, 64},
      {XBCA_TRIGGER_DATA, 64},
      {XBCA_CHANNEL_AUTO_DEF_EXIT, 128},
      {XBCA_CLUSTER_WORKLOAD_EXIT, 128},
      {XBCA_CUSTOM, 128},
      {XBCA_ENV_DATA, 128},
      {XBCA_USER_DATA, 128},
      {XBCA_APPL_ID, 256},
      {XBCA_INSTALLATION_PATH, 256},
      {XBCA_SSL_CRYPTO_HARDWARE, 256},
      {XBCA_SSL_KEY_REPOSITORY, 256},
      {XBCA_NAMES, 12288},
  };
}

}  // namespace internal

void extendCharAttrs() {
  // Threads that arrive during the first call wait until the table is complete.
  std::call_once(globals::charAttrsExtended(), [] {
    XBLONG selectors[MAX_NEW_XBCA_ATTRS];
    XBLONG lengths[MAX_NEW_XBCA_ATTRS];
    const int n = addNewCharAttrs(selectors, lengths);
    // On -1 the arrays hold nothing usable, so the process ends before they are read.
    if (n < 0) {
      std::printf("Error: xbiattrs: MAX_NEW_XBCA_ATTRS is too small. Increase from %d\n",
                  MAX_NEW_XBCA_ATTRS);
      std::fflush(stdout);
      std::exit(1);
    }
    auto& table = globals::charAttrLengths();
    // Assignment replaces an existing entry, so a length from the C side wins over a built-in one.
    for (int i = 0; i < n; i++) table[selectors[i]] = lengths[i];
  });
}

int32_t getAttrLength(int32_t selector) {
  extendCharAttrs();
  const auto& table = globals::charAttrLengths();
  // find leaves the table unchanged for an unknown selector; operator[] would insert while other
  // threads may be reading.
  const auto it = table.find(selector);
  return it == table.end() ? 0 : it->second;
}

AttrInfo getAttrInfo(const std::vector<int32_t>& selectors) {
  AttrInfo info;
  for (int32_t s : selectors) {
    // The table is consulted before the range. For {XBCA_Q_MGR_NAME, XBIA_PLATFORM, 3999} this
    // adds 48 bytes, then one integer, then nothing. A repeated selector counts each time.
    const int32_t length = getAttrLength(s);
    if (length > 0) {
      info.charAttrCount++;
      info.charAttrLength += length;
    } else if (isIntAttr(s)) {
      info.intAttrCount++;
    }
  }
  return info;
}

}  // namespace zarvo
