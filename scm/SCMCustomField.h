// Definitions of custom fields. For now this header holds the field type
// enumeration that the custom field values and their definitions share;
// the definition records join this class.
#pragma once

class CSCMCustomField
{
public:
    // Field types; an i32 in every stored form. Fixed int type, so that a
    // stored code outside the list is still a valid value of the type.
    enum enumSCMCustomFieldType : int
    {
        eSCMCFTypeText = 1,
        eSCMCFTypeInteger = 2,
        eSCMCFTypeFloat = 3,
        eSCMCFTypeList = 4,
        eSCMCFTypeUser = 5,
        eSCMCFTypeDateTime = 6,
        eSCMCFTypeCheckBox = 7
    };
};
