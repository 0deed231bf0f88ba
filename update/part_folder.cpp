/*
 * Reads the part folder's names, removes each entry and then the folder, last so that it can be
 * empty; unreadable names end it early.
 */
#include "update/part_folder.h"

#include "product/installation_names.h"
#include "update/file_system.h"
#include "update/update_platform.h"

#include <string>
#include <vector>

void DeleteLeftoverParts()
{
    std::vector<std::string> names;
    if (!ReadDirectoryNames(INSTALL_PART_FOLDER_NAME, names))
        return;
    for (const std::string& name : names)
        RemoveFile((std::string(INSTALL_PART_FOLDER_NAME) + "/" + name).c_str());
    RemoveEmptyFolder(INSTALL_PART_FOLDER_NAME);
}
