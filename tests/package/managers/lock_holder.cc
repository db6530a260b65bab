// lock-holder [--fcntl FILE]... [--pid FILE]... -- COMMAND [ARGS...]
//
// Holds package-manager locks the way another running package manager
// does while COMMAND runs: a write lock (fcntl) on each --fcntl file, as apt
// and libzypp take theirs, and this process's id written into each --pid
// file, as dnf marks its own. COMMAND runs in a child, which holds none of
// them; the exit status is COMMAND's, 125 when a lock cannot be taken, 126
// when COMMAND cannot be started. Linked statically, so that it runs in any
// root the tests make.
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what, const char* file) {
    std::fprintf(stderr, "lock-holder: %s %s: %s\n", what, file, std::strerror(errno));
    return 125;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        const char* file = argv[i + 1];
        int fd = open(file, O_RDWR | O_CREAT, 0644);
        if (fd < 0) return fail("cannot open", file);
        if (std::strcmp(argv[i], "--fcntl") == 0) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fcntl(fd, F_SETLK, &lock) != 0) return fail("cannot lock", file);
        } else if (std::strcmp(argv[i], "--pid") == 0) {
            std::string pid = std::to_string(getpid());
            if (ftruncate(fd, 0) != 0 ||
                write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
                return fail("cannot write to", file);
        } else {
            std::fprintf(stderr, "lock-holder: unknown option %s\n", argv[i]);
            return 125;
        }
        // The descriptor stays open: closing it would drop the lock.
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
        std::fprintf(stderr, "usage: lock-holder [--fcntl FILE]... [--pid FILE]... -- COMMAND\n");
        return 125;
    }
    pid_t child = fork();
    if (child < 0) return fail("cannot fork for", argv[i + 1]);
    if (child == 0) {
        execvp(argv[i + 1], argv + i + 1);
        _exit(126);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return fail("cannot wait for", argv[i + 1]);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
