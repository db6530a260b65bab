// The session's undo steps: what each change of the start records, and the
// order and the once of their unwinding. Each case runs in a child process,
// since the session is the process's.
#include "base/session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The exit status of `body` run in a child process.
int in_child(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Session, UnwindsLastFirstAndEachStepOnce) {
    EXPECT_EQ(in_child([] {
                  static std::string order;
                  Session& s = session();
                  const std::size_t mark = s.depth();
                  s.push_undo([] { order += "a"; });
                  s.push_undo([] { order += "b"; });
                  const std::size_t middle = s.depth();
                  s.push_undo([] { order += "c"; });
                  s.unwind_to(middle);
                  if (order != "c") return 10;
                  s.push_undo([] { order += "d"; });
                  s.unwind_to(mark);
                  if (order != "cdba") return 11;
                  s.unwind_to(mark);
                  if (order != "cdba" || s.depth() != mark) return 12;
                  return 0;
              }),
              0);
}

// A step that ends up unwinding again (an exit handler, a step that ends
// the run) finds itself gone and the steps below it still to run once.
TEST(Session, AStepThatUnwindsAgainRunsNothingTwice) {
    EXPECT_EQ(in_child([] {
                  static std::string order;
                  Session& s = session();
                  const std::size_t mark = s.depth();
                  s.push_undo([] { order += "a"; });
                  s.push_undo([mark] {
                      order += "b";
                      session().unwind_to(mark);
                  });
                  s.unwind_to(mark);
                  return order == "ba" ? 0 : 10;
              }),
              0);
}

}  // namespace
