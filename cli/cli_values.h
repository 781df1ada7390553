#pragma once

#include <QCommandLineParser>
#include <QString>

#include <optional>
#include <vector>

// Reading the numbers of the tools' options. Each returns nothing when the text is not of the
// form asked; the caller turns that into a usage error naming the option.

// A signed integer.
std::optional<int> ReadInt(const QString& text);

// count signed integers separated by commas ("-3,0", "1,1,1,1").
std::optional<std::vector<int>> ReadInts(const QString& text, int count);

// "WxH" with both above 0.
struct PixelSize {
    int width = 0;
    int height = 0;
};
std::optional<PixelSize> ReadSize(const QString& text);

// The option's value as an integer within [low, high]; fallback when the option is not given.
// Sets error (naming the option) and returns nothing otherwise.
std::optional<int> IntOption(const QCommandLineParser& parser, const QString& name, int fallback,
    int low, int high, QString& error);
