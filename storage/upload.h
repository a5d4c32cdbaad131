// File upload from the host: one file on USB endpoint 1 into the project tree.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives one file from the host on USB endpoint 1 in 8192-byte blocks and stores it at
// `path`; names ending in ".vqs" are made executable (0744). Failures are reported on the
// error stream. The target is replaced only when the whole file has arrived and reached
// the storage; otherwise it stays as it was. A write that fails part way still reads the
// rest of the declared length, so the stream stays in step for the next upload.
int drvAddProjectFile(const char* path);

// The upload stream.
constexpr size_t kUploadBlockSize = 8192;
constexpr size_t kUploadHeaderSize = 4;
constexpr uint32_t kUploadUsbEndpoint = 1;
// A host that sends nothing for this long in the middle of a file is given up.
constexpr uint32_t kUploadStallMs = 5000;
