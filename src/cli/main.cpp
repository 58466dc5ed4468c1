// The program's entry: a POSIX host and the run.
#include "cli/run.h"
#include "platform/host_posix.h"

int main(int argc, char** argv) {
  std::unique_ptr<tolvar::Host> host = tolvar::MakePosixHost(argc, argv);
  const int status = tolvar::RunTolvar(*host);
  host->FlushOutput();
  return status;
}
