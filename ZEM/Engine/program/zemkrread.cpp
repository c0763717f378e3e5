// zemkrread: the reader of the desktop product's database, started by zemengine for one connection. It
// gives up what reading does not need before it opens the file (argument 1), then answers the engine's
// commands on its standard input and output until the engine closes them.
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "ZEM/Engine/localdevices/CKRSQLiteDataObject.h"
#include "ZEM/Engine/localdevices/KRReaderWire.h"
#include "platform/SWFileOps.h"
#include "platform/SWReadOnlyConfinement.h"

namespace {

constexpr uint32_t kFailed = 0x80004005u;

bool ReadExactly(int fd, char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool ReadCommand(KRReaderWire::Command& command) {
    char prefix[4];
    if (!ReadExactly(STDIN_FILENO, prefix, sizeof prefix)) {
        return false;
    }
    const uint32_t size = KRReaderWire::PrefixSize(prefix);
    if (size > KRReaderWire::kMaxCommandBytes) {
        return false;
    }
    std::string bytes(size, '\0');
    return ReadExactly(STDIN_FILENO, bytes.data(), size) && KRReaderWire::DecodeCommand(bytes, command);
}

bool Answer(const KRDataResult& result, const IKRRecordset* records) {
    const std::string message = KRReaderWire::EncodeAnswer(result, records);
    std::string error;
    return SWFileOps::WriteAll(STDOUT_FILENO, KRReaderWire::Prefix(message.size()) + message, error);
}

// The CPU time a query may still use, as a last bound of a reader whose engine no longer waits.
void BoundCpu(std::chrono::milliseconds limit) {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const rlim_t seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                           static_cast<rlim_t>(limit.count() / 1000) + 2;
    rlimit cpu{seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
}

// The whole of the reader's memory, beside the query's own bound on the library's heap: what escapes that
// bound ends in a failed allocation here, not in the machine's memory. The sanitizers reserve terabytes of
// address space, so their builds go without.
void BoundAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
    rlimit memory{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &memory);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // The engine that started us may go at any time: so do we, in a query or, when it went before this
    // line, at the end of our input.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (argc != 2) {
        return 2;
    }
    // What the engine had open without closing it at exec (its sockets among them) is not ours to use.
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            close(fd);
        }
    }
    BoundAddressSpace();
    std::string confinement;
    const bool confined = SWConfineToReading({CAP_DAC_READ_SEARCH}, confinement);
    CKRSQLiteDataObject data(argv[1]);
    KRReaderWire::Command command;
    while (ReadCommand(command)) {
        KRDataResult result;
        std::unique_ptr<IKRRecordset> records;
        bool wait = command.flag;
        if (!confined) {
            result =
                KRDataResult::Failed(kFailed, "The reader could not be confined. " + confinement, "KRData");
        } else if (command.kind == KRReaderWire::Command::OpenConnection) {
            result = data.SetWaitWhenBusy(&wait);
            if (result.IsOk()) {
                result = data.OpenConnection(true);
            }
        } else if (command.kind == KRReaderWire::Command::OpenDatabase) {
            result = data.OpenDatabase(command.flag);
        } else {
            BoundCpu(command.limits.timeLimit);
            result = data.Execute(command.sql, KRFieldValue(), command.limits, records);
        }
        if (!Answer(result, records.get()) || !confined) {
            return 1;
        }
    }
    return 0;
}
