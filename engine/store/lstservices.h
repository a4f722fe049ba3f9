// listNameServices: what an engine list asks of the registry and the data contexts
// above it. The store cannot call the context layer, so that layer derives from this
// class and installs its object (installListNameServices); until it does, the store's
// own default answers: no group is known, references have no printed name and do not
// resolve, definitions do not take references, there is no current data context, field values are neither read nor
// written, and a non-fatal error is only kept as the last one.
#pragma once

#include <cstdint>

#include "engine/base/errors.h"
#include "engine/base/ftyp.h"

class fref;
class fval;
class shortstr;
class dataContext;
class fmtdef;
struct frefscope;

class listNameServices {
 public:
  virtual ~listNameServices() = default;
  // The registry knows the reference's group.
  virtual bool knowsGroup(const fref& ref) = 0;
  // The printed name of the reference (empty when it cannot be printed).
  virtual void refName(const fref& ref, shortstr& out) = 0;
  // The case byte of the reference's library (0: names are found without regard to
  // case); libraries outside the open list count with the default byte.
  virtual int libraryCaseByte(const fref& ref) = 0;
  // The reference resolved in the current data context; false when it does not.
  virtual bool resolveRef(const fref& ref, fref& out) = 0;
  // The current data context, or null.
  virtual dataContext* currentContext() = 0;
  // The field's value into out (empty when there is none).
  virtual void getField(dataContext& context, const fref& ref, fval& out) = 0;
  virtual void putField(dataContext& context, const fref& ref, fval& value) = 0;
  // The value the reference names in the current context (null when none).
  virtual fval* fieldPointer(const fref& ref) = 0;
  // The reference's field type and, for object fields, class name; false when none.
  virtual bool fieldType(const fref& ref, ftyp& type, shortstr& className) = 0;
  // The definition's field n takes the reference's printed name in column 5
  // (fmtdef::setrefname); the default leaves the field as it is.
  virtual void setFieldFromRef(fmtdef& definition, int n, const fref& ref) = 0;
  // The error to report for a condition's status (takePendingError of the context
  // layer); the default answers the status itself.
  virtual errnum pendingError(errnum status) = 0;
  // The last scope of the current task context, when it names a library.
  virtual bool lastLibraryScope(frefscope& out) = 0;
  // A variable or field name resolved in a scope; false when it names nothing.
  virtual bool resolveName(const frefscope& scope, const shortstr& name, fref& out) = 0;
  // The non-fatal error notification.
  virtual void nonFatal(errnum error) = 0;
};

// The installed services (the store's default until the context layer installs its
// own). Never null.
listNameServices& listServices() noexcept;
// Installs the services (null: the default); answers the ones replaced.
listNameServices* installListNameServices(listNameServices* services) noexcept;
// The last error the default services were told of (0 when none).
errnum lastListNonFatal() noexcept;
