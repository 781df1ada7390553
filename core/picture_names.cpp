/*
 * Decides from names and extensions alone what a file is, which encoder a save gets and what file
 * dialogs offer; no file is opened and no state is kept. ExtensionOf() feeds the tests on names,
 * and SaveTargetFor() combines it with SaveKindForExtension() and IsWritableExtension() into one
 * answer for a save. The lookups rely on the header's lists being upper case and laid end to end,
 * so the order and width of their entries matter.
 */
#include "core/picture_names.h"

QString ExtensionOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in a folder's name does not count: "a.b/c" has its dot at 1 and its slash at 3, so the
    // result is empty. With neither present both are -1, which is empty too.
    return dot > slash ? name.mid(dot) : QString();
}

QString WithoutExtension(const QString& name)
{
    return name.left(name.size() - ExtensionOf(name).size());
}

bool IsPictureName(const QString& name)
{
    if (name.isEmpty()) return false;
    const QString ext = ExtensionOf(name).toUpper();
    return !ext.isEmpty() && (QLatin1String(ReadableExtensions).contains(ext) || IsRawName(name));
}

bool IsRawName(const QString& name)
{
    const QString ext = ExtensionOf(name).toUpper();
    if (ext.size() != 4) return false;
    const QLatin1String all(RawExtensions);
    // Steps from entry to entry, which holds only while each one in RawExtensions is four
    // characters, dot included; a longer one would shift those after it.
    for (qsizetype i = 0; i + 4 <= all.size(); i += 4)
        if (all.sliced(i, 4) == ext) return true;
    return false;
}

QString RawOpenFilter()
{
    QString filter = QStringLiteral("Camera RAW|");
    const QLatin1String all(RawExtensions);
    for (qsizetype i = 0; i + 4 <= all.size(); i += 4) {
        if (i > 0) filter += u';';
        filter += u'*' + all.sliced(i, 4);
    }
    return filter;
}

bool IsMetafileName(const QString& name)
{
    const QString ext = ExtensionOf(name).toUpper();
    return ext == QLatin1String(".WMF") || ext == QLatin1String(".EMF");
}

SaveKind SaveKindForExtension(const QString& extension)
{
    const QString ext = extension.left(4).toUpper();
    const qsizetype found = ext.isEmpty() ? -1 : QLatin1String(WritableExtensions).indexOf(ext);
    // Entries are four characters wide, so the position gives the entry: ".PNG" at 4 gives 5 / 4 =
    // 1, and ".jpeg", cut to ".JPE" at 20, gives 21 / 4 = 5. Adding 1 takes "not found" (-1) to 0,
    // the same case as ".BMP". Reordering WritableExtensions means changing these cases.
    switch ((found + 1) / 4) {
    case 1:
        return SaveKind::Png;
    case 2:
        return SaveKind::Gif;
    case 3:
        return SaveKind::Tiff;
    case 4:
    case 5:
    case 6:
        return SaveKind::Jpeg;
    default:
        return SaveKind::Bmp;
    }
}

bool IsWritableExtension(const QString& extension)
{
    const QString ext = extension.left(4).toUpper();
    // Every string contains the empty one, so without the first test a missing extension would
    // pass as writable.
    return !ext.isEmpty() && QLatin1String(WritableExtensions).contains(ext);
}

QString UnwritableExtensionReason(const QString& extension)
{
    return QStringLiteral("no picture is written as \"%1\": the name must end in .BMP, .PNG, "
                          ".GIF, .TIF, .TIFF, .JPG, .JPEG or .JPS")
        .arg(extension);
}

SaveTarget SaveTargetFor(
    const QString& name, const QString& defaultName, const QString& defaultExtension)
{
    SaveTarget target { name.isEmpty() ? defaultName : name, SaveKind::Bmp };
    QString ext = ExtensionOf(target.name).left(4);
    if (ext.isEmpty()) {
        target.name += defaultExtension;
        ext = defaultExtension;
    }
    target.kind = SaveKindForExtension(ext);
    target.writable = IsWritableExtension(ext);
    return target;
}

QString ExtensionForFilter(const QString& filter, int index)
{
    if (filter.isEmpty() || index <= 1) return QStringLiteral(".JPG");
    qsizetype pos = 0;
    // Pattern number index follows 2 * index - 1 bars: for index 3 that is five, which in
    // PictureSaveFilter leads to "*.JPG;..." and, past the star, to ".JPG".
    for (int move = 0; move < 2 * index - 1; ++move) {
        const qsizetype bar = filter.indexOf(u'|', pos);
        if (bar < 0) return {};
        pos = bar + 1;
    }
    return filter.mid(pos + 1, 4);
}

bool IsListFileName(const QString& name)
{
    return ExtensionOf(name).compare(QLatin1String(".txt"), Qt::CaseInsensitive) == 0;
}

QString ProposedDialogName(const QString& held, bool (*isKind)(const QString&),
    const QString& lastOfKind, const QString& fallback)
{
    if (!held.isEmpty() && isKind(held)) return held;
    const QString& last = lastOfKind.isEmpty() ? fallback : lastOfKind;
    const QString name = last.mid(last.lastIndexOf(u'/') + 1);
    const qsizetype slash = held.lastIndexOf(u'/');
    // With held "/a/list.txt" and a last picture "/b/x.png", the proposal is "/a/x.png".
    return slash < 0 ? name : held.left(slash + 1) + name;
}

QString ChoiceExtension(const QString& filter, int index)
{
    const QStringList parts = filter.split(u'|');
    // Names and patterns alternate, so choice 2 has its pattern in parts[3].
    if (index < 1 || 2 * index - 1 >= parts.size()) return {};
    const QString first = parts[2 * index - 1].section(u';', 0, 0).trimmed();
    if (!first.startsWith(QLatin1String("*.")) || first.size() < 3) return {};
    const QString ext = first.mid(1);
    return ext.contains(u'*') || ext.contains(u'?') ? QString() : ext;
}

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            patterns << p;
            // A pattern already in lower case is not listed twice.
            if (p.toLower() != p) patterns << p.toLower();
        }
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return out;
}

int DepthCodeToBits(int code)
{
    static constexpr int kBits[] = { 1, 4, 8, 15, 16, 24, 32 };
    return code >= 1 && code <= 7 ? kBits[code - 1] : -1;
}

int BitsToDepthCode(int bits)
{
    // Searches through DepthCodeToBits(), so both directions share one table.
    for (int code = 1; code <= 7; ++code)
        if (DepthCodeToBits(code) == bits) return code;
    return 8;
}
