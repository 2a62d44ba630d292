// The slice manager's completion: stop, record, check, move.
#include "downloader/digests.h"
#include "downloader/file_utils.h"
#include "downloader/slice_manager.h"
#include "downloader/write_log.h"

namespace segdl {

// Runs in a fixed order: stop every slice, verify, move the target, remove the index. A failure
// before the move has finished returns that step's code and keeps the index, except after a digest
// mismatch.
Result SliceManager::finalize_download(bool check_hash, CURLM* multi) {
  const LogFunctor& log = options_->log_functor;
  write_log(log, "Start flushing cache to disk.\n");
  Result result = SUCCESSED;
  // Every slice is stopped even after one fails. result holds the code of the last failure.
  for (auto& slice : slices_)
    if (const Result r = slice->stop(multi); r != SUCCESSED) result = r;
  // The index is written where the download stays unfinished, for a later
  // resume. A finished file skips it: writing it would first force the whole
  // file to disk only to delete the index a moment later.
  auto keep_for_resume = [&](Result r) {
    if (!write_index_file()) write_log(log, "Flush index file failed.\n");
    return r;
  };
  if (result != SUCCESSED) return keep_for_resume(result);
  if (check_hash) {
    if (const Result r = verify_all_slices(true); r != SUCCESSED) {
      // Bytes that failed their digest must never be taken up again unchecked.
      if (r == HASH_VERIFY_NOT_PASS) {
        drop_unchecked_download();
        return r;
      }
      return keep_for_resume(r);
    }
  } else if (const Result r = verify_all_slices(false); r != SUCCESSED) {
    return keep_for_resume(r);
  }
  // With no target file this fails without writing an index.
  if (!target_file_) return SLICE_DOWNLOAD_FAILED;
  if (const Result r = target_file_->move_to(options_->target_file_path, log); r != SUCCESSED)
    return keep_for_resume(r);
  // A failure to remove the index is only logged. The download still counts as successful.
  if (!remove_index_files()) write_log(log, "Remove index file failed.\n");
  write_log(log, "Flush cache to disk successful.\n");
  return SUCCESSED;
}

// The target is closed before its file is removed. The results of the removals are not checked.
void SliceManager::drop_unchecked_download() {
  if (target_file_) {
    target_file_->close();
    remove_file(target_file_->file_path());
  }
  remove_index_files();
}

bool SliceManager::remove_index_files() {
  if (index_file_path_.empty()) return false;
  // file_size_of returning zero or more means the side file exists. Its removal result is ignored.
  if (file_size_of(index_side_path()) >= 0) remove_file(index_side_path());
  // A periodic write may have left an index; a download that never wrote one has nothing to remove.
  return file_size_of(index_file_path_) < 0 || remove_file(index_file_path_);
}

// Returns SUCCESSED, a failure code, or NOT_CLEARLY_RESULT when neither a known size nor a digest
// can confirm the download.
Result SliceManager::verify_all_slices(bool check_hash) {
  const LogFunctor& log = options_->log_functor;
  // Policy 0 always allows a digest, and policy 1 allows one only when the size is unknown (-1).
  // For example, policy 1 with a known size gives a size check only.
  const bool policy_allows =
      options_->hash_verify_policy == 0 || (options_->hash_verify_policy == 1 && file_size_ == -1);
  // A caller-given hash_value wins. The server's content_md5 is used only when it is set and
  // content_md5_enabled is on.
  const bool want_digest = check_hash && policy_allows &&
                           (!options_->hash_value.empty() || (!content_md5_.empty() && options_->content_md5_enabled));
  if (file_size_ != -1) {
    const std::int64_t s = downloaded_bytes();
    // The bytes downloaded across all slices must add up to exactly file_size_.
    if (s != file_size_) {
      write_log(log, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(s),
                static_cast<long long>(file_size_));
      return SLICE_DOWNLOAD_FAILED;
    }
    if (!want_digest) return SUCCESSED;
  } else if (!want_digest) {
    return NOT_CLEARLY_RESULT;
  }

  if (!options_->hash_value.empty()) {
    if (!target_file_) return NOT_CLEARLY_RESULT;
    write_log(log, "Start calculate temp file hash.\n");
    std::string hex;
    if (target_file_->compute_hash(*options_, hex) != SUCCESSED) {
      write_log(log, "Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    write_log(log, "Temp file hash: %s.\n", hex.c_str());
    // The comparison ignores case, so an expected digest written in uppercase still matches the
    // lowercase hex.
    if (equals_ignore_case(hex, options_->hash_value)) {
      write_log(log, "Hash check passed.\n");
      return SUCCESSED;
    }
    write_log(log, "Hash check not pass.\n");
    return HASH_VERIFY_NOT_PASS;
  }

  write_log(log, "Start calculate temp file md5.\n");
  std::string hex;
  // Without a target file, r stays CALCULATE_HASH_FAILED.
  Result r = CALCULATE_HASH_FAILED;
  if (target_file_) {
    // The target's recursive mutex is held for the whole MD5 pass, which first seeks the shared
    // stream back to its start.
    std::lock_guard<std::recursive_mutex> lock(target_file_->mutex());
    // The open stream is hashed when there is one. Otherwise the file is opened again by its path.
    r = target_file_->stream() ? md5_file(target_file_->stream(), *options_, hex)
                               : md5_file(target_file_->file_path(), *options_, hex);
  }
  if (r != SUCCESSED) {
    write_log(log, "Calculate temp file md5 failed.\n");
    return CALCULATE_HASH_FAILED;
  }
  write_log(log, "Temp file md5: %s.\n", hex.c_str());
  if (equals_ignore_case(hex, content_md5_)) {
    write_log(log, "Hash check passed.\n");
    return SUCCESSED;
  }
  write_log(log, "Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

}  // namespace segdl
