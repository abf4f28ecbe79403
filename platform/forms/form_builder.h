// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QMetaObject;
class TForm;

// Builds `form` from its description (a file or a resource; by default the one named after
// the form's class in capitals, ":/TFORM1" for TForm1): creates each component by its class
// name and binds events to the slots of `formClass` by name. A description that does not
// fit throws an Exception that names its line.
void buildForm(TForm& form, const QMetaObject& formClass, const char* description);
