#pragma once
// CPU-bound processes on all but a few of the processors, for as long as a benchmark measures a
// busy desktop. Each is a child that spins until it is killed: by the destructor, or by the
// kernel when this process ends in any other way (PR_SET_PDEATHSIG), so that none outlives a
// failed or interrupted run. They are not pinned: the system spreads them as it spreads a
// desktop's programs.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace qm::bench {

class BusyCores {
 public:
  // Start one process fewer than the processors online `spare` times over; none when there are
  // no more than `spare` processors.
  explicit BusyCores(long spare) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    const pid_t parent = ::getpid();
    for (long i = 0; i + spare < cpus; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended before the request above took effect.
        if (::getppid() != parent) ::_exit(0);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace qm::bench
