#include "editor/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace {

// Resources are regular files by construction; everything else is opened
// without blocking and looked at through the descriptor itself, so it cannot
// be swapped for something else between the look and the read.
bool open_regular(const QString& path, QFile* file, BoundedFileRead* result) {
    if (path.startsWith(QLatin1Char(':'))) {
        if (!file->open(QIODevice::ReadOnly)) {
            result->problem = BoundedFileRead::Problem::CannotOpen;
            result->error = file->errorString();
            return false;
        }
        return true;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The wording QFile gives for the same failure.
        result->error = qt_error_string(errno);
        result->problem = BoundedFileRead::Problem::CannotOpen;
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        result->problem = BoundedFileRead::Problem::NotRegularFile;
        return false;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result->problem = BoundedFileRead::Problem::CannotOpen;
        result->error = file->errorString();
        return false;
    }
    return true;
}

}  // namespace

BoundedFileRead read_bounded_file(const QString& path, qint64 limit) {
    BoundedFileRead result;
    QFile file(path);
    if (!open_regular(path, &file, &result)) {
        return result;
    }
    if (file.size() > limit) {
        result.problem = BoundedFileRead::Problem::TooLarge;
        return result;
    }
    // One byte more than allowed tells a file that grew since its size was
    // taken.
    result.bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        result.bytes.clear();
        result.problem = BoundedFileRead::Problem::CannotRead;
        result.error = file.errorString();
    } else if (result.bytes.size() > limit) {
        result.bytes.clear();
        result.problem = BoundedFileRead::Problem::TooLarge;
    }
    return result;
}
