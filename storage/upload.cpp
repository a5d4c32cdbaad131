// File upload on USB endpoint 1: 8192-byte blocks, the first starting with the file's
// length as a 32-bit big-endian number.
#include "storage/upload.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drv/drv.h"
#include "hw/byte_order.h"
#include "storage/durable_file.h"
#include "storage/info_file.h"
#include "storage/paths.h"
#include "storage/project_tree.h"
#include "storage/tree_fd.h"

namespace {

void report(const char* step) {
    const std::string text = std::string("drvAddProjectFile()...") + step;
    std::perror(text.c_str());
}

// Fills the whole block from the endpoint; false (errno set) when a read fails or the
// host has sent nothing for the stall bound (wait units of one millisecond).
bool receive_block(uint8_t* block) {
    return drvUSBRecvFull(kUploadUsbEndpoint, block, static_cast<int>(kUploadBlockSize),
                          kUploadStallMs) == 0;
}

bool is_vqs(const char* relative) {
    const char* dot = std::strrchr(relative, '.');
    return dot && std::strncmp(dot, ".vqs", 4) == 0;
}

}  // namespace

int drvAddProjectFile(const char* path) {
    if (!path) path = "";
    // The path comes from the host: it must stay below the projects directory.
    if (!IsContainedRelativePath(path)) {
        errno = EINVAL;
        report("fopen");
        return -1;
    }
    // Resolved one component at a time: a symbolic link inside the tree is never entered.
    ResolvedPath target;
    if (!ResolveProjectPath(path, target)) {
        if (errno == ELOOP) errno = ENOTDIR;
        report("fopen");
        return -1;
    }
    if (target.name.empty()) {
        errno = EISDIR;  // the projects directory itself
        report("fopen");
        return -1;
    }
    DurableFile out;
    if (!out.open_at(target.parent.get(), target.name)) {
        report("fopen");
        return -1;
    }
    if (is_vqs(path) && !out.set_mode(0744)) {
        report("chmod");
        return -1;
    }

    uint8_t block[kUploadBlockSize];
    uint32_t length = 0;
    uint32_t received = 0;
    bool first = true;
    do {
        if (!receive_block(block)) {
            report("usb recv");
            return -1;
        }
        const uint8_t* payload = block;
        uint32_t size;
        if (first) {
            length = hw::get_be32(block);
            if (length & 0x80000000u) {
                errno = EFBIG;
                report("length");
                return -1;
            }
            payload = block + kUploadHeaderSize;
            size = std::min<uint32_t>(length, kUploadBlockSize - kUploadHeaderSize);
            first = false;
        } else {
            size = std::min<uint32_t>(length - received, kUploadBlockSize);
        }
        // The payload is written as one item; an empty one (a declared length of 0) is a
        // write that cannot complete.
        if (size == 0) errno = EINVAL;
        if (size == 0 || !out.write(payload, size)) {
            // The rest of the file is still read, so the next upload starts with its own
            // first block instead of this one's remains.
            const int write_errno = errno;
            out.discard();
            for (received += size; received < length; received += kUploadBlockSize)
                if (!receive_block(block)) break;
            errno = write_errno;
            report("fwrite");
            return -1;
        }
        received += size;
    } while (received < length);

    if (!out.commit()) {
        const DurableFile::Step step = out.failed_step();
        report(step == DurableFile::Step::rename  ? "rename"
               : step == DurableFile::Step::close ? "fclose"
                                                  : "fsync");
        return -1;
    }
    return 0;
}
