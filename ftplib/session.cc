#include "ftplib/session.h"

#include <csignal>

#include "ftplib/control.h"
#include "ftplib/data.h"
#include "ftplib/init.h"
#include "ftplib/util.h"

void FTPShutdownHost(FTPCIPtr cip) {
  if (CheckConnectionInfo(cip) != 0) return;
  const FTPSigProc old = KvSignal(SIGPIPE, SIG_IGN);
  if (cip->dataSocket != -1) SetLinger(cip, cip->dataSocket, 0);
  CloseDataConnection(cip);
  CloseControlConnection(cip);
  FTPDeallocateHost(cip);
  if (old != SIG_ERR) KvSignal(SIGPIPE, old);
}
