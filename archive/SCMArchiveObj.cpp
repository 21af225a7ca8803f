/*
 * Holds the fields of an archived revision and turns a parsed action group into an event. Label,
 * comment and author go in through SetOrNull, which stores empty text as cszNullValue, and
 * EventText undoes this when an event is filled. Labels and comments are plain text inside the
 * headers, so they have to pass the parser-safe functions before they are written.
 * addEventForParsedAction reads the members as they stand, so the fields of a group must be set
 * before it is called.
 */
#include "SCMArchiveObj.h"

#include "KRFile.h"
#include "KRStringList.h"
#include "SCMEventList.h"
#include "VKDateTime.h"

#include <cstring>
#include <string>

namespace {

// Overwrites every occurrence of find with replacement (same length).
void OverwriteAll(std::string& text, const char* find, const char* replacement)
{
    // Only as many bytes as the replacement has are overwritten, so the text keeps its length: two
    // blanks wipe the first two bytes of a marker, and a single blank over "\nComments:  "
    // replaces just the line feed.
    for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + 1))
        text.replace(at, strlen(replacement), replacement);
}

// Blanks the first two bytes of every marker text, with or without its line
// feed, so that no label or comment can open, close or frame a block.
void NeutraliseMarkers(std::string& text)
{
    for (const char* marker : {cszHeaderStartMarker, cszHeaderEndMarker, cszTrailerStartMarker, cszTrailerEndMarker})
        OverwriteAll(text, marker, "  ");
}

// The line starts the header scanners key on.
void NeutraliseKeysAtLineStart(std::string& text)
{
    OverwriteAll(text, "\nAction:  ", "\n Action: ");
    OverwriteAll(text, "\nAction::  ", "\nAction: : ");
    // This replacement has 18 bytes against 19 in the key, so the key's last blank stays. The
    // second blank between the words is what stops the match.
    OverwriteAll(text, "\nCurrent Version:  ", "\nCurrent  Version:");
    OverwriteAll(text, "\nLabels:  ", "\n Labels: ");
}

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

void SetBytes(CKRString& text, const std::string& bytes)
{
    text = CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// EventText turns cszNullValue back into empty text, so the two have to agree on the mark.
void SetOrNull(CKRString& field, const CKRString& value)
{
    if (value.IsEmpty())
        field = cszNullValue;
    else
        field = value;
}

// "$NULL$" (and for labels "$DELETED$") as the empty text of an event.
CKRString EventText(const CKRString& stored, bool deletedToo)
{
    if (stored.Compare(cszNullValue) == 0 || (deletedToo && stored.Compare(cszDeletedValue) == 0))
        return CKRString();
    return stored;
}

}  // namespace

// The cuts come first; the replacements after them do not lengthen the text, so both limits still
// hold at the end.
void MakeCommentSafeForParser(CKRString& comment)
{
    if (comment.IsEmpty())
        return;
    comment.TruncateAfterChar(kMaxCommentChars);
    comment.TruncateAfterByte(kMaxCommentBytes);
    std::string text = Bytes(comment);
    NeutraliseKeysAtLineStart(text);
    NeutraliseMarkers(text);
    SetBytes(comment, text);
}

void MakeLabelSafeForParser(CKRString& label)
{
    if (label.IsEmpty())
        return;
    label.TruncateAfterChar(kMaxLabelChars);
    label.TruncateAfterByte(kMaxLabelBytes);
    std::string text = Bytes(label);
    // A label is written in front of the comment of its group, so this key inside a label would
    // look like the start of the comment. Comments do not need this step.
    OverwriteAll(text, "\nComments:  ", " ");
    NeutraliseKeysAtLineStart(text);
    NeutraliseMarkers(text);
    SetBytes(label, text);
}

CSCMArchiveObj::CSCMArchiveObj()
    : m_keywordFlag(0), m_fileType(kFileTypeUndetermined), m_lineEndKind(1), m_extraLineEnd(false),
      m_newVersionFlags(-1), m_action(0), m_archiveDate(0), m_actionDate(0), m_clientDate(0), m_deltaSize(0),
      m_fileCRC(0), m_deltaCRC(0), m_textCRC(0), m_deltaFlags(0), m_fileSize(0), m_versionOffset(0),
      m_versionIndex(0), m_actionBranchAction(0), m_changeListID(-1), m_events(nullptr), m_labels(nullptr),
      m_versions(nullptr), m_headerOnly(false)
{
}

// The three lists are owned here. They are null until first needed, and deleting null does
// nothing.
CSCMArchiveObj::~CSCMArchiveObj()
{
    delete m_events;
    delete m_labels;
    delete m_versions;
    removeBackupFile();
}

int CSCMArchiveObj::getAvailableRevisions(const CKRString&, const CKRString&)
{
    return 0;
}

int CSCMArchiveObj::commitRevision()
{
    return -1;
}

int CSCMArchiveObj::revertRevision()
{
    return -1;
}

int CSCMArchiveObj::removeSpecificRevision(const CKRString&, const CKRString&, bool)
{
    return 0;
}

CKRStringList* CSCMArchiveObj::getLabelList()
{
    return nullptr;
}

CKRStringList* CSCMArchiveObj::getVersionList()
{
    return nullptr;
}

int CSCMArchiveObj::getLabeledVersion(CKRStringList*, CKRStringList*)
{
    return 0;
}

// Once a new number is set it takes precedence, so updates and removals look for that revision.
// Setting it to empty text brings m_revisionNum back.
const CKRString& CSCMArchiveObj::getRevisionNum() const
{
    return m_newRevisionNum.IsEmpty() ? m_revisionNum : m_newRevisionNum;
}

int CSCMArchiveObj::setRevisionNum(const CKRString& revision)
{
    m_revisionNum = revision;
    return 0;
}

int CSCMArchiveObj::setNewRevisionNum(const CKRString& revision)
{
    m_newRevisionNum = revision;
    return 0;
}

int CSCMArchiveObj::setParentRevisionNum(const CKRString& revision)
{
    m_parentRevisionNum = revision;
    return 0;
}

int CSCMArchiveObj::setPreviousRevisionNum(const CKRString& revision)
{
    m_previousRevisionNum = revision;
    return 0;
}

int CSCMArchiveObj::setRepoVersionNum(const CKRString& version)
{
    m_repoVersion = version;
    return 0;
}

int CSCMArchiveObj::setAvailableBranchNum(const CKRString& number)
{
    m_nextBranchNum = number;
    return 0;
}

unsigned int CSCMArchiveObj::setFileCRC(CKRFile& file)
{
    m_fileCRC = file.GetCRC32(false, nullptr, nullptr);
    return m_fileCRC;
}

unsigned int CSCMArchiveObj::setDeltaCRC(CKRFile& file)
{
    m_deltaCRC = file.GetCRC32(false, nullptr, nullptr);
    return m_deltaCRC;
}

void CSCMArchiveObj::getDate(CVKDateTime& date) const
{
    date.SetBaseDateTimeFromDouble(m_archiveDate);
}

void CSCMArchiveObj::getModifiedDate(CVKDateTime& date) const
{
    date.SetBaseDateTimeFromDouble(m_clientDate);
}

void CSCMArchiveObj::getActionDate(CVKDateTime& date) const
{
    date.SetBaseDateTimeFromDouble(m_actionDate);
}

void CSCMArchiveObj::setLabel(const CKRString& label)
{
    SetOrNull(m_label, label);
}

void CSCMArchiveObj::setComment(const CKRString& comment)
{
    SetOrNull(m_comment, comment);
}

void CSCMArchiveObj::setAuthor(const CKRString& author)
{
    SetOrNull(m_author, author);
}

// A null buffer counts as empty text and so ends up as cszNullValue too.
void CSCMArchiveObj::setLabelFromLatin1Buffer(const char* text)
{
    SetOrNull(m_label, text == nullptr ? CKRString() : CKRString::fromLatin1(text));
}

void CSCMArchiveObj::setCommentFromLatin1Buffer(const char* text)
{
    SetOrNull(m_comment, text == nullptr ? CKRString() : CKRString::fromLatin1(text));
}

void CSCMArchiveObj::setLabelFromUTF8Buffer(const unsigned char* text)
{
    SetOrNull(m_label, text == nullptr ? CKRString() : CKRString::fromUTF8(reinterpret_cast<const char*>(text)));
}

void CSCMArchiveObj::setCommentFromUTF8Buffer(const unsigned char* text)
{
    SetOrNull(m_comment, text == nullptr ? CKRString() : CKRString::fromUTF8(reinterpret_cast<const char*>(text)));
}

void CSCMArchiveObj::makeCommentSafeForParser()
{
    MakeCommentSafeForParser(m_comment);
}

void CSCMArchiveObj::makeLabelSafeForParser()
{
    MakeLabelSafeForParser(m_label);
}

void CSCMArchiveObj::resetVersionList()
{
    if (m_versions == nullptr)
        m_versions = new CKRStringList();
    else
        m_versions->EmptyListAndDeleteContents();
}

void CSCMArchiveObj::addEventForParsedAction()
{
    // A deleted label leaves its action group in the header, but it must not show up as a
    // labelling event.
    if (m_action == SCMEventLabeled && m_label.Compare(cszDeletedValue) == 0)
        return;
    // Null means that there is no event for this action number, and the group is passed over.
    CSCMEvent* event = CSCMEvent::ConstructEventOfType(static_cast<short>(m_action));
    if (event == nullptr)
        return;
    event->m_version = m_repoVersion;
    event->m_author = EventText(m_author, false);
    event->m_date.SetBaseDateTimeFromDouble(m_actionDate);
    event->m_label = EventText(m_label, true);
    CKRString comment = EventText(m_comment, false);
    comment.TruncateAfterChar(kMaxCommentChars);
    event->m_comment = comment;
    event->SetBranchName(m_actionBranchName);
    event->SetBranchVersion(m_actionBranchVersion);
    event->SetBranchAction(m_actionBranchAction);
    // The constructor sets the ID to -1, which this cast turns into 4294967295.
    event->m_nChangelistID = static_cast<uint32_t>(m_changeListID);
    event->m_changelistName = m_changeListName;
    if (m_events == nullptr)
        m_events = new CSCMEventList();
    // An event the list accepts is left to it; one it refuses still belongs to this method and is
    // freed here.
    if (!m_events->AddSCMEventToList(event, true))
        delete event;
}
