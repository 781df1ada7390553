#include "core/picture_names.h"

QString ExtensionOf(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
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
    return target;
}

QString ExtensionForFilter(const QString& filter, int index)
{
    if (filter.isEmpty() || index <= 1) return QStringLiteral(".JPG");
    qsizetype pos = 0;
    for (int move = 0; move < 2 * index - 1; ++move) {
        const qsizetype bar = filter.indexOf(u'|', pos);
        if (bar < 0) return {};
        pos = bar + 1;
    }
    return filter.mid(pos + 1, 4);
}

int DepthCodeToBits(int code)
{
    static constexpr int kBits[] = { 1, 4, 8, 15, 16, 24, 32 };
    return code >= 1 && code <= 7 ? kBits[code - 1] : -1;
}

int BitsToDepthCode(int bits)
{
    for (int code = 1; code <= 7; ++code)
        if (DepthCodeToBits(code) == bits) return code;
    return 8;
}
