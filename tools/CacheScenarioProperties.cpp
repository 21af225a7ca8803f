/*
 * Runs cache operations on custom fields, workflow states, repository and file settings, branch
 * security and thumbnails, and hands each outcome to the scenario's Expect. The entry point at the
 * end calls the helpers in a fixed order, because the record IDs that SaveFields and SaveWorkflow
 * hand back by reference are used by the calls after them. A failed operation makes the final
 * answer false but does not stop the later ones. The step works on what is already in the
 * mainline: the src tree, the manual's cover.bin and the branch Beta.
 */
#include "CacheScenarioProperties.h"

#include "CacheScenario.h"

#include "KRStringList.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "RepositorySecurityEdit.h"
#include "SCMBulkCustomFieldValue.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMState.h"
#include "SCMUserSession.h"
#include "SCMWorkflow.h"
#include "VKThumbnail.h"

#include <QBuffer>
#include <QImage>

#include <memory>
#include <string>

namespace
{
// path + "/" + rest.
CKRString Under(const CKRString& path, const char* rest)
{
    CKRString full(path);
    full += '/';
    full += rest;
    return full;
}

// A PNG image of width x 48 pixels in two colours.
std::string Png(int width)
{
    QImage image(width, 48, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the whole image is filled before the second colour
    // goes over its upper left quarter: for width 96 that is x 0 to 47 and y 0 to 23.
    image.fill(qRgb(30, 120, 200));
    for (int x = 0; x < width / 2; ++x)
        for (int y = 0; y < 24; ++y)
            image.setPixel(x, y, qRgb(240, 200, 40));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The length is passed explicitly because PNG data contains zero bytes, at which a string
    // built from the pointer alone would end.
    return std::string(buffer.data().constData(), static_cast<size_t>(buffer.data().size()));
}

// Adds the fields Owner (text) and Priority (integer) to the mainline's
// table; their ids through owner and priority.
bool SaveFields(CCacheScenario& s, unsigned int& owner, unsigned int& priority)
{
    // The fields already in the table are read first, so the new ones are added and given their
    // record IDs next to them, and the save passes the complete list.
    CSCMCustomFieldList fields;
    s.Cache().m_database.ReadCustomFieldList(fields);
    auto* ownerField = new CSCMCustomTextField("Owner", "OWNER", 2, CKRString(), 40, 1);
    auto* priorityField = new CSCMCustomIntField("Priority", "PRIORITY", 2, 0, 0, 9, 1);
    // A refused field still belongs to this function and is deleted; an accepted one is left to
    // the list. Expect is then given 1 where 0 is wanted, which records the failure, and owner and
    // priority keep the caller's values.
    if (!fields.AddCustomFieldAndSetRecordID(ownerField)) {
        delete ownerField;
        return s.Expect("adding the field Owner", 1, 0);
    }
    if (!fields.AddCustomFieldAndSetRecordID(priorityField)) {
        delete priorityField;
        return s.Expect("adding the field Priority", 1, 0);
    }
    owner = ownerField->GetDBRecordID();
    priority = priorityField->GetDBRecordID();
    return s.Expect("SaveCustomFields", s.Cache().SaveCustomFields(fields, nullptr), 0);
}

// Adds the states Review and Done and a workflow from the first state
// through Review to Done; its id through workflowID and the states' ids.
bool SaveWorkflow(CCacheScenario& s, unsigned int& workflowID, unsigned int& review, unsigned int& done)
{
    // The workflow created below is given the address of states. Being declared before workflows,
    // states is destroyed after it, so the address holds for as long as the list exists.
    CSCMStateList states;
    CSCMWorkflowList workflows;
    s.Cache().m_database.ReadStateAndWorkflowLists(states, workflows);
    auto* reviewState = new CSCMState("Review", "being reviewed");
    auto* doneState = new CSCMState("Done", "reviewed");
    if (!states.AddStateAndSetRecordID(reviewState) || !states.AddStateAndSetRecordID(doneState))
        return s.Expect("adding the states", 1, 0);
    // The record IDs exist only once the states have been added, and the transitions below are
    // addressed by them.
    review = reviewState->GetDBRecordID();
    done = doneState->GetDBRecordID();
    auto* flow = new CSCMWorkflow(&states);
    flow->m_strName = "Review flow";
    // The first index is the state left, the second the state entered. If review were 5 and done
    // 6, the knots (1, 5) and (5, 6) would be set, and no direct step from 1 to 6.
    flow->m_transitions.SetGridKnotValue(1, review, true);
    flow->m_transitions.SetGridKnotValue(review, done, true);
    if (!workflows.AddWorkflowAndSetRecordID(flow)) {
        delete flow;
        return s.Expect("adding the workflow", 1, 0);
    }
    workflowID = flow->GetDBRecordID();
    return s.Expect("SaveStatesAndWorkflows", s.Cache().SaveStatesAndWorkflows(states, workflows, nullptr), 0);
}

// The repository at path with its workflow or issue-tracker settings set.
bool SetRepositorySettings(CCacheScenario& s, const CKRString& path, uint8_t workflowKind, uint32_t workflowID,
                           const char* tracker)
{
    const CRepositoryObj* repository = s.Cache().FindRepositoryObj(path, 0);
    if (repository == nullptr)
        return s.Expect("finding " + std::string(path.GetSafeStringPtr()), 6, 0);
    // The repository found is const, so the changes go into a copy. Copying everything first
    // carries the settings not touched here through the update unchanged.
    CRepositoryObj settings;
    settings.CopyFrom(*repository);
    settings.m_nWorkflowKind = workflowKind;
    settings.m_nWorkflowID = workflowID;
    // Without a tracker the copied integration settings stay as they are. With one, the flag for
    // using the parent's integration is cleared along with setting the name, since the name is the
    // repository's own.
    if (tracker != nullptr) {
        settings.m_nUseParentIntegration = 0;
        settings.m_integration.m_databaseName = tracker;
    }
    return s.Expect("UpdateRepositoryObjProperties " + std::string(path.GetSafeStringPtr()),
                    s.Cache().UpdateRepositoryObjProperties(path, 0, settings, CKRString()), 0);
}

// The single file gets both values, Owner "ann" and Priority 2; the bulk call then sets only
// Owner, to "bob", over the tree.
bool CustomValues(CCacheScenario& s, const CKRString& file, const CKRString& tree, unsigned int owner,
                  unsigned int priority)
{
    auto values = std::make_unique<CSCMCustomFieldValueList>();
    // Type tag, field ID and value type have to agree: owner is the text field and takes a
    // CKRString, priority the integer field and takes an int32_t.
    values->AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, owner, CSCMCustomFieldValue::Value(CKRString("ann"))));
    values->AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, priority, CSCMCustomFieldValue::Value(int32_t(2))));
    // values keeps ownership and frees the list at the end of the function; list is only a plain
    // pointer for the call.
    CSCMCustomFieldValueList* list = values.get();
    bool ok = s.Expect("UpdateFileCustomFieldValues",
                       s.Cache().UpdateFileCustomFieldValues(file, 0, CKRString(), list, s.m_user, false, nullptr,
                                                             nullptr),
                       0);
    CSCMBulkCustomFieldValueList changes;
    changes.AddBulkCustomFieldValue(new CSCMBulkCustomFieldValue(CSCMCustomField::eSCMCFTypeText, owner,
                                                                 new CKRString("bob"),
                                                                 CSCMBulkCustomFieldValue::eSCMBulkChangeSetValue));
    CVKDateTime nextPause;
    // The pause date lies 3600 seconds after the operation date, 13:00 for an operation at 12:00,
    // because the check below wants the whole tree finished in this one call.
    nextPause.SetDateTimeFromSeconds(OperationDate(nullptr).GetSecondsSince1970GMT() + 3600);
    unsigned int done = 0, total = 0;
    ok = s.Expect("UpdateFileCustomFieldValuesBulk",
                  s.Cache().UpdateFileCustomFieldValuesBulk(tree, 0, s.m_user, nullptr, true, true, nullptr, &changes,
                                                            nextPause, done, total),
                  0) &&
         ok;
    // Equal counts alone would also accept 0 of 0, a run that found no files, so done must be
    // above zero as well.
    return s.Expect("files changed in bulk", done == total && done > 0 ? 0 : 1, 0) && ok;
}

bool BranchSecurity(CCacheScenario& s)
{
    const uint32_t beta = s.BranchID("Beta");
    // Beta gets security of its own, begun as a copy of the default, before the edit object for
    // its src is built and sent back with one more item.
    bool ok = s.Expect("SetBranchSecurityProperties Beta",
                       s.Cache().SetBranchSecurityProperties(beta, CRepositoryCache::eBranchSecurityOwn,
                                                             CRepositoryCache::eSetBranchSecurityCopyDefault),
                       0);
    CRepositorySecurityEditInfo edit;
    ok = s.Expect("BuildSecurityEditObjectForRepository Beta",
                  s.Cache().BuildSecurityEditObjectForRepository("Beta", Under(s.Mainline(), "src"), 0, edit), 0) &&
         ok;
    auto* item = new CRepositorySecurityEditItem;
    item->m_nGroupID = 2;
    item->m_permissions = CPermissions(0x7);
    // The list takes over an accepted item; a refused one is deleted here, and the update then
    // runs with the edit as it was built.
    if (!edit.m_items.AddEditItem(item))
        delete item;
    return s.Expect("UpdateSecurityForRepo Beta", s.Cache().UpdateSecurityForRepo(edit, 0), 0) && ok;
}

bool Thumbnails(CCacheScenario& s, const CKRString& path)
{
    bool ok = s.ImportCheckin(path, Png(96), OperationDate(nullptr), "ann");
    CVKThumbnailList list;
    ok = s.Expect("GetThumbnailHistoryForFile",
                  s.Cache().GetThumbnailHistoryForFile(path, 0, list, s.m_options, nullptr), 0) &&
         ok;
    const CRepositoryFile* file = s.Cache().FindRepositoryFile(path, 0);
    // One list entry is expected for every version of the file, not just for the image checked in
    // above. A file that was not found counts as a failure.
    ok = s.Expect("thumbnails per version", file != nullptr && list.GetCount() == file->m_versions.GetCount() ? 0 : 1,
                  0) &&
         ok;
    CVKThumbnail thumbnail;
    ok = s.Expect("GetThumbnailForFile",
                  s.Cache().GetThumbnailForFile(path, file != nullptr ? file->m_currentVersion : CKRString(), 0,
                                                thumbnail, s.m_options),
                  0) &&
         ok;
    // 96 is the width passed to Png above, so the two numbers have to be changed together.
    return s.Expect("the image's thumbnail", thumbnail.m_nFirstAttribute == 96 && thumbnail.GetThumbDataLength() > 0
                                                 ? 0
                                                 : 1,
                    0) &&
           ok;
}
}  // namespace

bool StepCustomFieldsWorkflowPropertiesSecurityAndThumbnails(CCacheScenario& s)
{
    s.SetNow(CVKDateTime(2019, 9, 1, 12, 0, 0));
    const CKRString src = Under(s.Mainline(), "src");
    // The IDs start at 0 and stay so if a helper fails early; the later calls still run with them.
    unsigned int owner = 0, priority = 0, workflowID = 0, review = 0, done = 0;
    bool ok = SaveFields(s, owner, priority);
    ok = SaveWorkflow(s, workflowID, review, done) && ok;
    ok = SetRepositorySettings(s, src, 2, workflowID, nullptr) && ok;
    // The tracker name given here has to match the configuration name searched for further down.
    ok = SetRepositorySettings(s, Under(src, "lib/tools"), 1, 0, "Tracker One") && ok;
    ok = CustomValues(s, Under(src, "main.c"), Under(src, "lib"), owner, priority) && ok;

    CSCMUserSession session;
    // The whole tree is moved to Review first and main.c alone then to Done, following the two
    // transitions set in SaveWorkflow. Both calls share one session object.
    ok = s.Expect("UpdateFileState over Main/src",
                  s.Cache().UpdateFileState(src, 0, CKRString(), review, "ready for review", true, s.m_user, false,
                                            nullptr, &session),
                  0) &&
         ok;
    ok = s.Expect("UpdateFileState main.c",
                  s.Cache().UpdateFileState(Under(src, "main.c"), 0, CKRString(), done, "reviewed", false, s.m_user, false,
                                            nullptr, &session),
                  0) &&
         ok;

    CRepositoryFile* text = s.Cache().FindRepositoryFile(Under(src, "lib/text02.txt"), 0);
    if (text != nullptr) {
        CRepositoryFile given;
        // As with the repository settings, a full copy is altered, so only the file type and the
        // keyword setting differ from what the file has.
        given.CopyFrom(*text);
        given.m_nFileType = eSCMFileTypeUTF8Text;
        given.m_nKeywordExpansion = 2;
        ok = s.Expect("UpdateFileProperties text02.txt",
                      s.Cache().UpdateFileProperties(Under(src, "lib/text02.txt"), 0, given, s.m_user), 0) &&
             ok;
    } else {
        ok = s.Expect("finding text02.txt", 6, 0) && ok;
    }
    CSCMKRDatabaseConfigurationList search;
    auto* configuration = new CSCMKRDatabaseConfiguration;
    configuration->SetConfigurationName("Tracker One");
    search.AddKRDatabaseConfigurationToList(configuration);
    CSCMKRDatabaseConfigurationList inUse;
    ok = s.Expect("PerformKRProRemoval", s.Cache().PerformKRProRemoval(&search, &inUse, nullptr, CKRString(), 0), 0) &&
         ok;
    // The search list names one configuration, and lib/tools was given that name above, so exactly
    // one is expected in use.
    ok = s.Expect("configurations in use", static_cast<int>(inUse.GetCount()), 1) && ok;

    ok = BranchSecurity(s) && ok;
    return Thumbnails(s, Under(s.Mainline(), "documents/manual/cover.bin")) && ok;
}
