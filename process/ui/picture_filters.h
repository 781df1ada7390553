#pragma once

// The Qt name filter of the pictures the tool windows' open and browse dialogs offer.
inline constexpr const char* kReadablePictureFilter
    = "All Images (*.bmp *.BMP *.jpg *.JPG *.jps *.JPS *.jpeg *.JPEG *.png *.PNG *.tif *.TIF "
      "*.tiff *.TIFF *.gif *.GIF *.ico *.ICO);;All Files (*)";
