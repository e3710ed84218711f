/*
 * Splits a text lazily: each call cuts one piece off the front of the text kept in the holder.
 */
#include "app/TextTokens.h"

Ref<String> nextToken(const Ref<StringHolder>& holder, char separator) {
    if (!holder || !holder->text || holder->text->empty()) return nullptr;
    const Ref<String> text = holder->text;
    const s64 at = text->indexOf(static_cast<u8>(separator));
    if (at < 0) {
        holder->text = nullptr;
        return text;
    }
    // For "a," the rest is empty, so the next call gives null, not a last empty piece.
    holder->text = text->substring(static_cast<size_t>(at) + 1);
    return text->substring(0, static_cast<size_t>(at));
}
