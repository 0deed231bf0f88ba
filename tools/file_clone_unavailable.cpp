#include "tools/file_clone.h"

// No clone here: the caller writes a plain copy.
bool CloneFile(const std::filesystem::path&, const std::filesystem::path&)
{
    return false;
}
