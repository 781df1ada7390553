#pragma once

#include <QString>
#include <QStringList>

// Extensions that count as pictures. Tests against them are substring tests on the upper-cased
// extension, dot included.
inline constexpr const char* ReadableExtensions = ".EMF.WMF.ICO.BMP.PNG.GIF.TIF.TIFF.JPG.JPEG.JPS";
inline constexpr const char* ListableExtensions = ".BMP.PNG.GIF.TIF.TIFF.JPG.JPEG.JPS";
inline constexpr const char* WritableExtensions = ".BMP.PNG.GIF.TIF.JPG.JPE.JPS";

// Camera RAW extensions: read (developed by the RAW codec) and listed, never written. Unlike
// the lists above, a name is tested against them extension by extension (".CR" is none).
inline constexpr const char* RawExtensions = ".CR2.CR3.CRW.NEF.NRW.ARW.SR2.SRF.ORF.RAF.RW2.PEF.SRW"
                                             ".DNG.3FR.IIQ.ERF.MEF.MOS.MRW.X3F.KDC.DCR";

// The open dialogs' filter choice of RAW files ("Camera RAW|*.CR2;...").
QString RawOpenFilter();

// The filter string of every picture save dialog; kJpegFilterIndex is the first default.
inline constexpr const char* PictureSaveFilter
    = "All Images|*.BMP;*.JPG;*.JPS;*.JPEG;*.PNG;*.TIF;*.TIFF;*.GIF|BMP Files|*.BMP|"
      "JPEG Files|*.JPG;*.JPS;*.JPEG|PNG Files|*.PNG|TIF Files|*.TIF;*.TIFF|GIF Files|*.GIF|"
      "All Files (*.*)|*.*";

// The index (1-based) of "JPEG Files" in PictureSaveFilter.
inline constexpr int kJpegFilterIndex = 3;

// The name a result is saved under when no name is given.
inline constexpr const char* kDefaultOutputName = "process.jpg";

enum class SaveKind { Gif, Png, Jpeg, Bmp, Tiff };

// The extension of a name: from the last dot of the file-name part to the end, dot included;
// empty when the file-name part has no dot.
QString ExtensionOf(const QString& name);

// The name without ExtensionOf(name).
QString WithoutExtension(const QString& name);

// True when the upper-cased extension occurs anywhere in ReadableExtensions, or IsRawName.
bool IsPictureName(const QString& name);

// True when the name's extension, any case, is one of RawExtensions.
bool IsRawName(const QString& name);

// True for the extensions (any case) of metafiles, which name pictures but have no renderer here.
bool IsMetafileName(const QString& name);

// The encoder for an extension: its first four characters looked up in WritableExtensions;
// anything not found maps to BMP (and is not writable).
SaveKind SaveKindForExtension(const QString& extension);

// Whether an extension's first four characters are found in WritableExtensions (".webp" and
// ".xyz" are not: no picture is written under such a name).
bool IsWritableExtension(const QString& extension);

// Why a name whose extension is not writable is refused, listing the extensions written.
QString UnwritableExtensionReason(const QString& extension);

// The name a picture is saved under and the encoder it gets: an empty name takes defaultName;
// a name without extension gets defaultExtension appended, and the kind then follows from
// defaultExtension itself. A name whose extension is not writable is not to be written.
struct SaveTarget {
    QString name;
    SaveKind kind;
    bool writable = true;
};
SaveTarget SaveTargetFor(
    const QString& name, const QString& defaultName, const QString& defaultExtension);

// The default extension for a save dialog's filter index: the first four characters after the
// first character of the index-th pattern; ".JPG" for an empty filter or an index up to 1.
QString ExtensionForFilter(const QString& filter, int index);

// Whether a name is a list file's: its extension is ".txt" in any case.
bool IsListFileName(const QString& name);

// The name a file dialog proposes: held when isKind accepts it; otherwise held's folder (none
// when held has none) with the file-name part of lastOfKind, or of fallback when lastOfKind is
// empty. So a list dialog never offers the picture a picture dialog saved last, and back.
QString ProposedDialogName(const QString& held, bool (*isKind)(const QString&),
    const QString& lastOfKind, const QString& fallback);

// The extension (dot included) of the index-th (1-based) choice of a "Name|*.A;*.B|..." filter
// when its first pattern names one ("*.PNG" gives ".PNG"); empty for "*.*" or no such choice.
QString ChoiceExtension(const QString& filter, int index);

// A filter string of the form "Name|*.A;*.B|Other|*.C" as Qt name filters
// ("Name (*.A *.a *.B *.b)"); patterns match in either case.
QStringList QtNameFilters(const QString& filter);

// Depth codes: 1 = 1 bit, 2 = 4, 3 = 8, 4 = 15, 5 = 16, 6 = 24, 7 = 32 bits per pixel.
int DepthCodeToBits(int code); // -1 outside 1..7
int BitsToDepthCode(int bits); // 8 ("custom") for any other bit count
