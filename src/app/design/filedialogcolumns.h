#pragma once

class QFileDialog;

// Qt's own file dialog (the one used where no desktop supplies a native
// one) sizes the columns of its detail view for English samples
// ("128.88 GB" for the size, "10/29/81 02:02PM" for the date) and opens at
// 621×415: the Romanian "Dimensiune" shows as "Dimensiu", and a date in the
// user's format as "16 Dec …0:51:59".
namespace FileDialogColumns {

// Widens the size, type and date columns of `dialog`'s detail view to their
// headers and to the rows of each folder it shows, as the folder's rows come
// in; the name column gives way down to its header. As the dialog opens it
// grows by what the columns then lack (never past its screen's room). The
// columns stay the user's to resize. Call before exec() or show().
void fit(QFileDialog *dialog);

} // namespace FileDialogColumns
