#pragma once

#include "base/local_file_fingerprint.h"
#include "mtp/mtp_sentinels.h"
#include "session/upload_types.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace kestrune::testing {

// An upload request named field by field, for tests:
//
//     session->upload(uploadOf(path).into(storage, folder).fingerprinted(), progress);
//
// Starts as a safe upload into the root of storage 0 with nothing reviewed.
class UploadRequestBuilder {
public:
    explicit UploadRequestBuilder(QString localPath) { request_.localPath = std::move(localPath); }

    UploadRequestBuilder& into(quint32 storageID, quint32 parentID = mtp::rootParent) {
        request_.storageID = storageID;
        request_.parentID = parentID;
        return *this;
    }
    UploadRequestBuilder& asPackageInstall() {
        request_.mode = UploadMode::dbiPackageInstall;
        return *this;
    }
    UploadRequestBuilder& expectingSource(std::optional<LocalFileFingerprint> source) {
        request_.expectedSource = std::move(source);
        return *this;
    }
    // The source as it is now.
    UploadRequestBuilder& fingerprinted() {
        return expectingSource(LocalFileFingerprint::read(request_.localPath));
    }
    UploadRequestBuilder& withSnapshot(std::optional<UploadReplacementSnapshot> snapshot) {
        request_.replacementSnapshot = std::move(snapshot);
        return *this;
    }
    UploadRequestBuilder& withSourceTree(std::optional<UploadSourceTree> tree) {
        request_.expectedSourceTree = std::move(tree);
        return *this;
    }
    UploadRequestBuilder& authorizedBy(std::function<void()> authorization) {
        request_.authorization = std::move(authorization);
        return *this;
    }

    const UploadRequest& request() const { return request_; }
    operator UploadRequest() const { return request_; } // NOLINT: stands for the request it builds

private:
    UploadRequest request_;
};

inline UploadRequestBuilder uploadOf(QString localPath) {
    return UploadRequestBuilder(std::move(localPath));
}

} // namespace kestrune::testing
