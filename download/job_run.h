// What a download job's worker does with the job, once: the block patch when the request
// carries a block map and the old copy is there (download/block_patch.h); else the resume
// decision and one exchange for the rest of a kept part or the whole body, and one more for
// the whole body when the server would not continue the part. The job has finished or failed
// when it returns.
#pragma once

class cJobState;

void RunDownload(cJobState& job);
