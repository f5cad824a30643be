// The pushes of lines and records ('b', 'd', 'a'), and the test of a push's
// end by its layout.
#include "shared/ConsoleProtocol.h"

namespace shared::console {

std::string EncodeLineActive(const LineActive& m) {
    FieldWriter w;
    w.Raw(LetterField('b'));
    w.Text(m.device, 30);
    w.Text(m.channel, 2);
    return w.Take();
}

std::string EncodeLineIdle(const LineIdle& m) {
    FieldWriter w;
    w.Raw(LetterField('d'));
    w.Text(m.clear, 2);
    w.Text(m.device, 30);
    w.Text(m.channel, 2);
    return w.Take();
}

std::string EncodeLineNumber(const LineNumber& m) {
    FieldWriter w;
    w.Raw(LetterField('k'));
    w.Text(m.device, 30);
    w.Text(m.port, 2);
    w.Text(m.number, 40);
    w.Text(m.text, 30);
    w.Text(m.incoming, 2);
    return w.Take();
}

std::string EncodeCtiCallInfo(const CtiCallInfo& m) {
    FieldWriter w;
    w.Raw(LetterField('c'));
    w.Text(m.lineName, 30);
    w.Text(m.partyNumber, 40);
    w.Text(m.number, 40);
    w.Flag(m.incoming, 2);
    return w.Take();
}

std::string EncodeNewRecord(const NewRecord& m) {
    FieldWriter w;
    w.Raw(LetterField('a'));
    w.Text(m.device, 30);
    w.Text(m.port, 2);
    w.Text(m.lineName, 30);
    w.Text(m.start, 30);
    w.Text(m.duration, 10);
    w.Text(m.number, 35);
    w.Text(m.extensions, 100);
    w.Text(m.callerId, 30);
    w.Text(m.part, 3);
    return w.Take();
}

std::optional<LineActive> DecodeLineActive(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    LineActive m;
    m.device = r.Text(30);
    m.channel = r.Text(2);
    if (!r.AtEnd()) return std::nullopt;
    return m;
}

std::optional<LineIdle> DecodeLineIdle(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    LineIdle m;
    m.clear = r.Text(2);
    m.device = r.Text(30);
    m.channel = r.Text(2);
    if (!r.AtEnd()) return std::nullopt;
    return m;
}

std::optional<NewRecord> DecodeNewRecord(std::string_view afterLetter) {
    FieldReader r(afterLetter);
    NewRecord m;
    m.device = r.Text(30);
    m.port = r.Text(2);
    m.lineName = r.Text(30);
    m.start = r.Text(30);
    m.duration = r.Text(10);
    m.number = r.Text(35);
    m.extensions = r.Text(100);
    m.callerId = r.Text(30);
    m.part = r.Text(3);
    if (!r.AtEnd()) return std::nullopt;
    return m;
}

bool PushIsWhole(char letter, std::string_view afterLetter) {
    switch (letter) {
        case 'a': return afterLetter.size() == kNewRecordSize - kLetterWidth;
        case 'b': return afterLetter.size() == kLineActiveSize - kLetterWidth;
        case 'd': return afterLetter.size() == kLineIdleSize - kLetterWidth;
        case 'k': return afterLetter.size() == kLineNumberSize - kLetterWidth;
        case 'c': return afterLetter.size() == kCtiCallInfoSize - kLetterWidth;
        case 'h': return DecodeDeviceStates(afterLetter).has_value();
        case 'z': return DecodeDeviceParams(afterLetter).has_value();
        default: return false;
    }
}

}  // namespace shared::console
