import Foundation

/// The state of one piece of loaded data, as screens show it.
enum Phase<Value> {
    case idle
    case loading
    case success(Value)
    case failure(UserFacingError)

    var value: Value? {
        if case .success(let value) = self { return value }
        return nil
    }

    var isLoading: Bool {
        if case .loading = self { return true }
        return false
    }
}

/// What a screen tells the user, with the technical detail kept apart for logs.
struct UserFacingError: Error, Equatable {
    let message: String
    let debugDescription: String?

    init(message: String, debugDescription: String? = nil) {
        self.message = message
        self.debugDescription = debugDescription
    }

    init(_ error: Error) {
        self.init(message: error.localizedDescription, debugDescription: String(describing: error))
    }
}
