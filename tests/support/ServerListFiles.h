// The server database's list files as the safety tests of the server
// database (write faults, foreign owners) and the crash-point table of the
// storage tests drive them: for each file a writer of a small list named
// by one tag and a reader that tells what a directory holds in that file
// as a short text. Readers read without writing (analysis mode 1, no
// upgrade write-back).
#pragma once

#include "DbRepository.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMNamedFilter.h"
#include "SCMOptions.h"
#include "SCMProxyServerItem.h"
#include "SCMReport.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMTrigger.h"
#include "SCMUser.h"
#include "SCMUserDetail.h"
#include "SCMWorkflow.h"
#include "ShadowFolder.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace serverfiles {

// What a reader gives for a file that is not there or cannot be read.
inline const char* const kMissing = "<missing>";
// Told apart from kMissing so that a test can tell a file that was never put in place from one
// that is there but is refused by its reader. A file read without error that holds no entries
// gives neither marker, but an empty list of names.
inline const char* const kUnreadable = "<unreadable>";
// The password every writer here stores; it must never appear in clear.
inline const char* const kPassword = "pw-Cl34r-never";

// Takes the bytes as UTF-8 with their length given, so a tag may hold characters outside ASCII.
inline CKRString Text(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

// Joins with one slash, so directory is given without a closing one. Seen builds the same path
// again as a std::string for stat; the two must stay alike, or the existence check would look at
// another file than the reader did.
inline CKRString FileIn(const std::string& directory, const char* name)
{
    return Text(directory + "/" + name);
}

// The reader's text, or kMissing / kUnreadable.
inline std::string Seen(const std::string& directory, const char* name, bool read, const std::string& text)
{
    // The word struct is needed here, since stat names both the type and the function called on
    // the next line.
    struct stat status {};
    // Looked at before the reader's result, so a file that is not there gives kMissing whatever
    // the reader returned for it. Every failure of stat ends here, for example a directory that
    // cannot be searched, not just an absent file.
    if (::stat((directory + "/" + name).c_str(), &status) != 0)
        return kMissing;
    // A failed read drops the text, so entries that reached the list before the failure never show
    // up as if the file had been good.
    return read ? text : kUnreadable;
}

// One file of the database with the two ways to drive it. Both functions get the directory on each
// call and keep nothing between calls, so one Kind can write in one directory and read in another,
// or in a forked child.
struct Kind
{
    // Points at a string literal in every kind that Kinds() makes, so it stays valid in copies of
    // the Kind. It is null in the empty Kind that KindOf gives for an unknown name.
    const char* name;   // the file's name
    // Builds a fresh list with one entry made from tag and returns what the database's write call
    // returned. Two calls with different tags give contents that the reader's text can tell apart.
    std::function<bool(const std::string& directory, const std::string& tag)> write;
    // Gives the names found, each closed by a semicolon, or one of the two markers above. Some
    // kinds add more to the text, such as an id, a version or a permission list, so compare with
    // the text of the same kind only.
    std::function<std::string(const std::string& directory)> read;
};

// Builds the whole table anew on each call. The lambdas capture nothing, so a copied Kind outlives
// the vector it came from. Within one entry the file name stands in the name, the writer, the
// reader and the call of Seen, and all of them must agree.
inline std::vector<Kind> Kinds()
{
    using DB = CSCMServerDatabase;
    std::vector<Kind> kinds;
    // The one kind that holds a single set of options instead of a list: the host field carries
    // the tag, so tag a is expected back as "a;".
    kinds.push_back({"SCMOPTNS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMOptions options;
                         options.m_strSMTPHost = Text(tag);
                         // Stored next to the tag but left out of the reader's text, so a test for
                         // the clear password has to look at the bytes of the file.
                         options.m_strSMTPPassword = kPassword;
                         // Starts at zero as nothing was read before this write; the shadow folder
                         // writer at the end of the table is the one that passes the CRC of the
                         // file in place.
                         unsigned int crc = 0;
                         return DB::WriteSCMOptionsFile(FileIn(d, "SCMOPTNS.SDB"), options, crc, false);
                     },
                     [](const std::string& d) {
                         // A new object for each read, so a value seen in the text comes from the
                         // file or from the class's defaults, never from an earlier write.
                         CSCMOptions options;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadSCMOptionsFile(FileIn(d, "SCMOPTNS.SDB"), options, crc, false);
                         return Seen(d, "SCMOPTNS.SDB", ok, std::string(options.m_strSMTPHost.GetSafeStringPtr()) + ";");
                     }});
    kinds.push_back({"SCMREPOS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CDbRepositoryList list;
                         auto* entry = new CDbRepository;
                         // The id is given by hand here, as it is for the other kinds whose add
                         // call is not one that sets the record id.
                         entry->m_nDBRecordID = 1;
                         entry->m_strName = Text(tag);
                         entry->m_strPath = Text(tag);
                         list.AddDbRepositoryToList(entry);
                         unsigned int crc = 0;
                         return DB::WriteDbRepositoryListFile(FileIn(d, "SCMREPOS.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CDbRepositoryList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadDbRepositoryListFile(FileIn(d, "SCMREPOS.SDB"), list, crc, false);
                         std::string text;
                         // Entries are counted from 1, so the loop includes GetCount() itself.
                         // Entries a and b give "a;b;", and an empty list leaves the text empty.
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchDbRepositoryAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         // The text is built even when ok is false; Seen then throws it away.
                         return Seen(d, "SCMREPOS.SDB", ok, text);
                     }});
    kinds.push_back({"SCMUSERS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMCachedUserDetailList list;
                         auto* user = new CSCMCachedUserDetail;
                         user->m_nDBRecordID = 1;
                         // The login name carries the tag and is the one field of the user that
                         // the reader reports.
                         user->m_strLoginName = Text(tag);
                         user->m_strKRProPassword = kPassword;
                         list.AddSCMCachedUserDetailToList(user);
                         unsigned int crc = 0;
                         return DB::WriteSCMUserListFile(FileIn(d, "SCMUSERS.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMCachedUserDetailList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadSCMUserListFile(FileIn(d, "SCMUSERS.SDB"), list, crc, false);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchSCMCachedUserDetailAt(i)->m_strLoginName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMUSERS.SDB", ok, text);
                     }});
    // This kind's text holds more than names: each group is followed by its command ids in
    // brackets, so a change in the permissions shows even when the name is the same.
    kinds.push_back({"SCMGROUP.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMSecurityGroupList list;
                         auto* group = new CSCMSecurityGroup;
                         group->m_nDBRecordID = 1;
                         group->m_strName = Text(tag);
                         list.AddSCMSecurityGroupToList(group);
                         unsigned int crc = 0;
                         return DB::WriteSCMSecurityGroupListFile(FileIn(d, "SCMGROUP.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMSecurityGroupList list;
                         unsigned int crc = 0;
                         // The closing 1 is the analysis mode: the read must leave the file as it
                         // is, or looking at a directory would change what the next check finds
                         // there.
                         const bool ok = DB::ReadSCMSecurityGroupListFile(FileIn(d, "SCMGROUP.SDB"), list, crc, false, 1);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i) {
                             const CSCMSecurityGroup* group = list.FetchSCMSecurityGroupAt(i);
                             CKRString permissions;
                             // The writer above adds no command ids of its own, so what stands
                             // between the brackets comes from the defaults of the group class or
                             // from the read.
                             group->m_aCommandIDs.CopyListToCommaSepString(permissions);
                             // The std::string in front makes the chain of + join text; two plain
                             // char pointers could not be added.
                             text += std::string(group->m_strName.GetSafeStringPtr()) + "[" +
                                     permissions.GetSafeStringPtr() + "];";
                         }
                         return Seen(d, "SCMGROUP.SDB", ok, text);
                     }});
    // The text of this kind starts each entry with its record id: the writer's id 1 and tag a are
    // expected back as "1:a;", so an entry that comes back under another id is noticed.
    kinds.push_back({"KRDBCONF.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMKRDatabaseConfigurationList list;
                         auto* configuration = new CSCMKRDatabaseConfiguration;
                         configuration->m_nDBRecordID = 1;
                         configuration->SetConfigurationName(Text(tag));
                         list.AddKRDatabaseConfigurationToList(configuration);
                         unsigned int crc = 0;
                         return DB::WriteKRDatabaseConfigurationListFile(FileIn(d, "KRDBCONF.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMKRDatabaseConfigurationList list;
                         unsigned int crc = 0;
                         const bool ok =
                             DB::ReadKRDatabaseConfigurationListFile(FileIn(d, "KRDBCONF.SDB"), list, crc, false);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i) {
                             // Goes through the class's getters, as the writer goes through its
                             // setter for the name.
                             const CSCMKRDatabaseConfiguration* c = list.GetKRDatabaseConfiguration(i);
                             text += std::to_string(c->GetDBRecordID()) + ":" +
                                     c->GetConfigurationName().GetSafeStringPtr() + ";";
                         }
                         return Seen(d, "KRDBCONF.SDB", ok, text);
                     }});
    kinds.push_back({"SCMCUSTF.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMCustomFieldList list;
                         list.AddCustomField(new CSCMCustomTextField(Text(tag), "CODE", 1, "", 10, 1));
                         unsigned int crc = 0;
                         return DB::WriteCustomFieldListFile(FileIn(d, "SCMCUSTF.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMCustomFieldList list;
                         unsigned int crc = 0;
                         // Seen serves as a plain existence check here: with read true and an
                         // empty text it gives either kMissing or "". The comparison is between a
                         // std::string and a char pointer, so it compares the characters and not
                         // the addresses.
                         const bool exists = Seen(d, "SCMCUSTF.SDB", true, "") != kMissing;
                         // The order matters: without the file the read call is not made at all.
                         // The list then stays empty, ok is false, and the last call of Seen still
                         // reports kMissing, not kUnreadable.
                         const bool ok = exists && DB::ReadCustomFieldListFile(FileIn(d, "SCMCUSTF.SDB"), list, crc,
                                                                               true, 1);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchCustomFieldAt(i)->GetName().GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMCUSTF.SDB", ok, text);
                     }});
    // This file holds two lists, states and workflows, which are written and read in one call. The
    // writer fills in one state and leaves the workflows empty, so the tag comes back as a state's
    // name.
    kinds.push_back({"SCMWKFLW.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMStateList states;
                         CSCMWorkflowList workflows;
                         states.AddStateAndSetRecordID(new CSCMState(Text(tag), "about"));
                         unsigned int crc = 0;
                         return DB::WriteWorkflowListFile(FileIn(d, "SCMWKFLW.SDB"), states, workflows, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMStateList states;
                         CSCMWorkflowList workflows;
                         unsigned int crc = 0;
                         // The same guard as for the custom fields: a missing file is never handed
                         // to the read call.
                         const bool exists = Seen(d, "SCMWKFLW.SDB", true, "") != kMissing;
                         const bool ok = exists && DB::ReadWorkflowListFile(FileIn(d, "SCMWKFLW.SDB"), states,
                                                                            workflows, crc, true, 1);
                         // The version comes from the file itself, so a file rewritten in another
                         // layout gives another text even when its names are the same. If the
                         // version were 3, state a would give "v3:a;".
                         std::string text =
                             "v" + std::to_string(DB::GetDBFileVersion(FileIn(d, "SCMWKFLW.SDB"))) + ":";
                         for (unsigned int i = 1; i <= states.GetCount(); ++i)
                             text += std::string(states.FetchStateAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         // Workflow names follow the state names without a mark between them:
                         // state a and workflow b read as "a;b;" after the version.
                         for (unsigned int i = 1; i <= workflows.GetCount(); ++i)
                             text += std::string(workflows.FetchWorkflowAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMWKFLW.SDB", ok, text);
                     }});
    kinds.push_back({"SCMREPORTS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMReportList list;
                         // The tag is the report's name; the other arguments are the same on every
                         // write, so two files differ by intent in the tag alone.
                         list.AddReportAndSetRecordID(new CSCMHistoryReport(Text(tag), 1, "", 0));
                         unsigned int crc = 0;
                         return DB::WriteReportListFile(FileIn(d, "SCMREPORTS.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMReportList list;
                         unsigned int crc = 0;
                         // Analysis mode 1 again, so that a read during a test does not write the
                         // list back in a newer layout.
                         const bool ok = DB::ReadReportListFile(FileIn(d, "SCMREPORTS.SDB"), list, crc, true, 1);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchReportAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMREPORTS.SDB", ok, text);
                     }});
    kinds.push_back({"SCMFILTERS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMNamedFilterList list;
                         auto* filter = new CSCMNamedFilter;
                         filter->m_nDBRecordID = 1;
                         filter->m_strName = Text(tag);
                         list.AddSCMNamedFilterToList(filter, true);
                         unsigned int crc = 0;
                         return DB::WriteNamedFilterListFile(FileIn(d, "SCMFILTERS.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMNamedFilterList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadNamedFilterListFile(FileIn(d, "SCMFILTERS.SDB"), list, crc, false);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchSCMNamedFilterAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMFILTERS.SDB", ok, text);
                     }});
    // No id is set by hand for a trigger; the add call in the writer sees to it.
    kinds.push_back({"SCMTRIGS2.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMTriggerList list;
                         auto* trigger = new CSCMTrigger;
                         trigger->m_strName = Text(tag);
                         list.AddTriggerAndSetRecordID(trigger);
                         unsigned int crc = 0;
                         return DB::WriteTriggerListFile(FileIn(d, "SCMTRIGS2.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMTriggerList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadTriggerListFile(FileIn(d, "SCMTRIGS2.SDB"), list, crc, true, 1);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchTriggerAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMTRIGS2.SDB", ok, text);
                     }});
    kinds.push_back({"SCMPROXY.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CSCMProxyServerItemList list;
                         auto* item = new CSCMProxyServerItem;
                         item->m_strName = Text(tag);
                         // The second file besides the options and the users that takes the
                         // password, here in a general text field of the item. The reader reports
                         // the name alone.
                         item->m_strItemText1 = kPassword;
                         list.AddProxyServerItemAndSetRecordID(item);
                         unsigned int crc = 0;
                         return DB::WriteProxyServerListFile(FileIn(d, "SCMPROXY.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CSCMProxyServerItemList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadProxyServerListFile(FileIn(d, "SCMPROXY.SDB"), list, crc, false);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchProxyServerItemAt(i)->m_strName.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMPROXY.SDB", ok, text);
                     }});
    // Both paths are made from the tag, "/srv/a" and "Main/a" for tag a, so the reader's text
    // holds a path and not the bare tag.
    kinds.push_back({"SCMSHADOWS.SDB",
                     [](const std::string& d, const std::string& tag) {
                         CShadowFolderList list;
                         list.AddShadowFolder(Text("/srv/" + tag), Text("Main/" + tag), 0, eFileDateCurrent,
                                              eEOLFormatWindows, false);
                         // A writer that checks the file it replaces: the remembered CRC is the file's own.
                         unsigned int crc = buildCRC32(FileIn(d, "SCMSHADOWS.SDB"));
                         // The CRC is worked out anew on each call and before the write, so a
                         // second write over a first one carries the CRC of the list that the
                         // first one left.
                         return DB::WriteShadowFolderListFile(FileIn(d, "SCMSHADOWS.SDB"), list, crc, false);
                     },
                     [](const std::string& d) {
                         CShadowFolderList list;
                         unsigned int crc = 0;
                         const bool ok = DB::ReadShadowFolderListFile(FileIn(d, "SCMSHADOWS.SDB"), list, crc, false);
                         std::string text;
                         for (unsigned int i = 1; i <= list.GetCount(); ++i)
                             text += std::string(list.FetchShadowFolderAt(i)->m_strServerPath.GetSafeStringPtr()) + ";";
                         return Seen(d, "SCMSHADOWS.SDB", ok, text);
                     }});
    return kinds;
}

// The kind of one file.
inline Kind KindOf(const char* name)
{
    // The table is a temporary that lives until the loop is left, so the match is returned as a
    // copy; a reference to it would dangle. Names are compared as std::string, since == on two
    // char pointers would compare addresses, and name must not be null.
    for (const Kind& kind : Kinds())
        if (std::string(kind.name) == name)
            return kind;
    // An unknown name gives a Kind with a null name and two empty functions. Calling either one
    // throws std::bad_function_call, so a misspelt file name shows at the first write or read and
    // not here.
    return Kind{};
}

}  // namespace serverfiles
