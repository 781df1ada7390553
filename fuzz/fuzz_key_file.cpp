// Reads one input as a key file's bytes. What the document writes back must read back the
// same: serialising, reading and serialising again gives the first bytes.
#include "fuzz/fuzz_support.h"
#include "lang/key_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KeyFile document;
    document.readFromData(InputBytes(data, size));
    for (const QString& section : document.sectionNames())
        for (const QString& key : document.keyNames(section)) {
            (void)document.readString(section, key, QString());
            (void)document.readInteger(section, key, 0);
        }
    TextEncoding used = TextEncoding::None;
    const QByteArray written = document.serialized(&used);
    KeyFile again;
    again.readFromData(written);
    if (again.encoding() != used) FuzzFailure("written in one encoding, read back in another");
    if (again.sectionNames() != document.sectionNames())
        FuzzFailure("the sections read back are not those written");
    if (again.serialized() != written) FuzzFailure("written, read and written again differs");
    return 0;
}
