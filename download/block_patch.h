// The block patch of a download job (download/download_job.h, blockMapUrl): the new file built
// in the part from the blocks the installed old copy still holds and the missing ranges
// fetched from the server, checked whole, and moved over the old copy in the job's ordinary
// last step. Portable: the files are reached through download/part_file.h, the server through
// download/http_fetch.h. The fall-backs and the memory it takes are described in
// block_patch.cpp.
#pragma once

class cJobState;

// Worker only, before the whole download: builds the file from the old copy's blocks and the
// missing ranges when the request carries a block map and the target exists. True when the
// job has ended (finished or failed); false when the whole file is to be fetched, with no
// part left behind.
bool RunBlockPatch(cJobState& job);
