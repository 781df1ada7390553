#pragma once

// The Qt name filter of the pictures the tool windows' open and browse dialogs offer.
inline constexpr const char* kReadablePictureFilter
    = "All Images (*.bmp *.BMP *.jpg *.JPG *.jps *.JPS *.jpeg *.JPEG *.png *.PNG *.tif *.TIF "
      "*.tiff *.TIFF *.gif *.GIF *.ico *.ICO);;All Files (*);;Camera RAW ("
      "*.cr2 *.CR2 *.cr3 *.CR3 *.crw *.CRW *.nef *.NEF *.nrw *.NRW *.arw *.ARW *.sr2 "
      "*.SR2 *.srf *.SRF *.orf *.ORF *.raf *.RAF *.rw2 *.RW2 *.pef *.PEF *.srw *.SRW "
      "*.dng *.DNG *.3fr *.3FR *.iiq *.IIQ *.erf *.ERF *.mef *.MEF *.mos *.MOS *.mrw "
      "*.MRW *.x3f *.X3F *.kdc *.KDC *.dcr *.DCR)";
