/*
 * Reads an embedded file line by line into a list until the reader answers null; a file that
 * cannot be opened gives null instead of a list.
 */
#include "app/EmbeddedLines.h"

#include "runtime/io/CharReader.h"
#include "runtime/io/EmbFile.h"

Ref<TList<Ref<String>>> readEmbeddedLines(std::string_view name) {
    Ref<EmbFile> file = EmbFile::open(name);
    if (!file) return {};
    Ref<CharReader> reader = CharReader::create(file);
    Ref<TList<Ref<String>>> lines = TList<Ref<String>>::create();
    for (Ref<String> line = reader->readLine(); line; line = reader->readLine()) lines->append(line);
    return lines;
}
