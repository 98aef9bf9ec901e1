/*
 * Runs an external program to its end with fork and execv, standard input read from /dev/null and
 * standard output and error captured through two pipes. The parent drains both pipes with poll
 * until each reaches end of file or one shared deadline passes, then kills the child on timeout
 * and reaps it with waitpid. A failure to find, pipe or fork puts a message in `err` and leaves
 * `code` at -1.
 */
#include "tests/support/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <chrono>
#include <vector>

namespace {

// Acts only on a valid descriptor and always leaves -1 behind, so a second call does nothing; the
// read loop takes -1 to mean that stream is finished.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs) {
    ProgramRun run;
    // A name with a slash is used as given; any other name is searched in PATH, and an empty
    // result means not found.
    const QString path =
        program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        run.err = QStringLiteral("%1: not found").arg(program);
        return run;
    }
    // Everything the child needs is made before the fork: after it, the child only
    // redirects and execs.
    std::vector<QByteArray> bytes{QFile::encodeName(path)};
    // `bytes` is filled completely before `argv` takes pointers into its arrays, and it lives
    // until after the fork; argv[0] is the resolved path, which execv gets both as program and as
    // first argument.
    for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Every descriptor is close-on-exec: the child's dup2 copies on 0, 1 and 2 stay open while the
    // originals close at exec, so no stray pipe end keeps a stream from reaching end of file.
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        CloseFd(input);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) CloseFd(*fd);
        run.err = QStringLiteral("cannot make pipes");
        return run;
    }
    const pid_t pid = ::fork();
    // A failed execv ends the child with 127, which the caller then sees as exit code 127, not -1.
    if (pid == 0) {
        ::dup2(input, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The parent must drop its write ends, or its own copy would keep each pipe open and read
    // would never return 0.
    CloseFd(input);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (pid < 0) {
        CloseFd(out[0]);
        CloseFd(err[0]);
        run.err = QStringLiteral("cannot start %1").arg(path);
        return run;
    }

    QByteArray outBytes, errBytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is measured on every pass, so poll never waits past the one deadline
        // for the whole run.
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // A finished stream has fd -1, which poll ignores, so one array serves whether one or both
        // streams are still open.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and closes
            // the stream; 10000 bytes arrive as reads of 4096, 4096 and 1808, then 0.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? outBytes : errBytes).append(buffer, n);
            else if (n == 0 || errno != EINTR)
                CloseFd(fd);
        }
    }
    CloseFd(out[0]);
    CloseFd(err[0]);
    // Only a child that outlived the deadline is killed; waitpid then reaps it in every case,
    // retrying after EINTR.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.out = QString::fromUtf8(outBytes);
    run.err = QString::fromUtf8(errBytes);
    // On timeout or death by a signal the code is -1, whatever the status holds.
    run.code = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
