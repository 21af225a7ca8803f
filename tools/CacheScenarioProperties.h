// The scenario's step of custom fields, workflow states, properties,
// security and thumbnails (CacheScenarioProperties.cpp), run by
// CCacheScenario::Play after the steps of its table.
#pragma once

class CCacheScenario;

// Two custom fields with values on files of Main/src (one file alone, the
// rest in bulk), a workflow on Main/src with a state pass over its tree
// and one file moved on, a file type and keyword setting changed, a
// repository's issue-tracker settings found in use, the branch Beta with security of
// its own, and the thumbnails of a binary file with an image version.
// True when every operation answered as expected (failures recorded).
bool StepCustomFieldsWorkflowPropertiesSecurityAndThumbnails(CCacheScenario& scenario);
