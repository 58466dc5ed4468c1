// The program's entry: the host of this system and the run.
#include "cli/run.h"
#include "platform/host_factory.h"

int main(int argc, char** argv) {
  std::unique_ptr<tolvar::Host> host = tolvar::MakeHost(argc, argv);
  const int status = tolvar::RunTolvar(*host);
  host->FlushOutput();
  return status;
}
