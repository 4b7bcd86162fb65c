/*
 * Stores named, typed values as JSON members and reads them back through the virtual calls of the
 * storage interface. Reading walks a byte range (FReader, FReaderCur, FReaderTop) and keeps the
 * current token, its text and a small token cache as members. GetBookmark and SetBookmark exchange
 * a TFDJSONStorageBmk, which has fields of the same names for the token, its text and the cache,
 * plus a position. Writing has its own state, FDirectWriting, and open objects have entries of
 * type TFDJSONState in FStack.
 */
#pragma once
// The table document: compact UTF-8 JSON with its own escaping, written member by member and
// read back strictly in writer order with one token of look-ahead.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/FDStanStorage.h"

namespace qn {

// Only jtString and jtNumber come with text, which TokenText hands out. The literals true, false
// and null each have their own token, so the token alone tells them apart.
enum TFDJSONToken {
    jtEOF,
    jtPairSep,
    jtValSep,
    jtObjBegin,
    jtObjEnd,
    jtArrBegin,
    jtArrEnd,
    jtTrue,
    jtFalse,
    jtNull,
    jtString,
    jtNumber
};

// Holds a counterpart of each token and cache field of TFDJSONStorage, and FPos for the position.
// The class adds nothing for FStack or the reader's pointer. A new field that the look-ahead
// depends on needs a counterpart here as well, or a return to a bookmark would mix old and new
// state.
class TFDJSONStorageBmk : public TFDStorageBookmark {
  public:
    std::int64_t FPos = 0;
    TFDJSONToken FToken = jtEOF;
    std::string FTokenString; // text of the last string or number token
    bool FCacheValid = false;
    std::size_t FCacheStart = 0, FCacheEnd = 0;
    TFDJSONToken FCacheToken = jtEOF;
};

class TFDJSONStorage : public TFDStorage {
  public:
    TFDJSONStorage() = default;
    // FReader is a bare pointer into the stream's bytes, and a member-wise copy would share it
    // while keeping a separate position.
    TFDJSONStorage(const TFDJSONStorage &) = delete;
    TFDJSONStorage &operator=(const TFDJSONStorage &) = delete;
    // Closes the storage when it is still open.
    ~TFDJSONStorage() override;

    using IFDStanStorage::ReadEnum;
    using IFDStanStorage::WriteEnum;

    bool IsObjectEnd(std::string_view name) override;
    bool ReadBoolean(std::string_view name, bool def) override;
    TDateTime ReadDate(std::string_view name, TDateTime def) override;
    double ReadFloat(std::string_view name, double def) override;
    std::int32_t ReadInteger(std::string_view name, std::int32_t def) override;
    std::uint32_t ReadLongWord(std::string_view name, std::uint32_t def) override;
    std::int64_t ReadInt64(std::string_view name, std::int64_t def) override;
    std::string ReadObjectBegin(std::string_view name, TFDStorageObjectStyle style) override;
    void ReadObjectEnd(std::string_view name, TFDStorageObjectStyle style) override;
    std::string ReadAnsiString(std::string_view name, std::string_view def) override;
    std::string ReadString(std::string_view name, std::string_view def) override;
    // The value comes back as a pointer and a length instead of being copied into the caller's
    // memory, so the caller depends on how long the storage behind that pointer stays unchanged.
    bool ReadValue(std::string_view name, int index, TFDDataType type, const void *&buffer,
                   std::uint32_t &length) override;
    // Declaring this name hides the overloads inherited under it; the using declarations above
    // bring them back into view. The same holds for WriteEnum.
    int ReadEnum(std::string_view name, const TypeInfo &type, int def) override;
    bool TestObject(std::string_view name) override;
    bool TestAndReadObjectBegin(std::string_view name, TFDStorageObjectStyle style) override;
    bool TestProperty(std::string_view name) override;
    bool TestAndReadProperty(std::string_view name) override;

    void WriteBoolean(std::string_view name, bool value, bool def) override;
    void WriteDate(std::string_view name, TDateTime value, TDateTime def) override;
    void WriteFloat(std::string_view name, double value, double def) override;
    void WriteInteger(std::string_view name, std::int32_t value, std::int32_t def) override;
    void WriteLongWord(std::string_view name, std::uint32_t value, std::uint32_t def) override;
    void WriteInt64(std::string_view name, std::int64_t value, std::int64_t def) override;
    void WriteObjectBegin(std::string_view name, TFDStorageObjectStyle style) override;
    void WriteObjectEnd(std::string_view name, TFDStorageObjectStyle style) override;
    void WriteAnsiString(std::string_view name, std::string_view value, std::string_view def) override;
    void WriteString(std::string_view name, std::string_view value, std::string_view def) override;
    void WriteValue(std::string_view name, int index, TFDDataType type, const void *buffer,
                    std::uint32_t length) override;
    void WriteEnum(std::string_view name, const TypeInfo &type, int value, int def) override;

    std::unique_ptr<TFDStorageBookmark> GetBookmark() override;
    void SetBookmark(const TFDStorageBookmark &bookmark) override;

    // Stream offset of the next unread byte.
    std::int64_t GetReadPos() const { return static_cast<std::int64_t>(FReaderCur); }

  protected:
    void DoOpen(std::string_view fileName) override;
    void DoClose() override;

  private:
    struct TFDJSONState {
        bool FFirst;
        TFDStorageObjectStyle FStyle;
    };

    // Writing.
    void Put(std::string_view bytes);
    void PutChar(char c);
    void AddToStack(bool first, TFDStorageObjectStyle style);
    void RemFromStack();
    void WritePairSep();
    void WriteStringBase(std::string_view text, bool quoted);
    void AddAttribute(std::string_view name, std::string_view text, bool quoted);

    // Reading.
    [[noreturn]] void ErrInvalidFormat() const;
    void SetReadPos(std::int64_t pos);
    void NextToken();
    void ReadStringToken();
    void RememberText(std::size_t callPos);
    // The text of the current string or number token; empty for the other tokens.
    const std::string &TokenText() const;
    void ReadLiteral(std::string_view rest);
    bool InternalReadProperty(std::string_view name);
    void InternalReadPropertyValue();
    bool InternalReadObject(std::string &name);
    // The body is not in the class, so this template can be instantiated only where its definition
    // is visible.
    template <class T> T ReadIntegral(std::string_view name, T def);

    std::vector<TFDJSONState> FStack;
    // Starts at -1, one below the first slot, to match the empty FStack.
    int FStackIndex = -1;
    bool FDirectWriting = false;

    TFDJSONToken FToken = jtEOF;
    std::string FTokenString; // text of the last string or number token
    bool FCacheValid = false;
    std::size_t FCacheStart = 0, FCacheEnd = 0;
    TFDJSONToken FCacheToken = jtEOF;
    const unsigned char *FReader = nullptr; // the stream's bytes
    // An offset from FReader, not a pointer. GetReadPos returns it unchanged except for the signed
    // cast.
    std::size_t FReaderCur = 0;
    std::size_t FReaderTop = 0;
    // The buffer type that FDTextToValue fills. That function can return a pointer into it, so
    // refilling it invalidates an earlier result.
    TFDValueBuffer FValue;
    // For string types FDTextToValue points at the text it is given and makes no copy, so a text
    // handed to it must outlive the returned pointer.
    std::string FValueText;
};

} // namespace qn
