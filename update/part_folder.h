// The clean-up of the folder where small downloads receive their bodies
// (INSTALL_PART_FOLDER_NAME): a launcher killed while it downloaded leaves the parts it was
// writing there, and no later download names them again. The folder is made by the first small
// download of a run and removed once the run's downloads are over. Portable: the system is reached
// through update_platform.h and file_system.h.
#pragma once

// In the installation directory (the current directory): deletes every file of the part
// folder, and the folder. Nothing happens when it is absent.
void DeleteLeftoverParts();
