import Foundation
import Security

struct AuthUser: Codable, Equatable {
    let id: String
    var email: String
    var name: String
    var isEmailVerified: Bool
    var hasCompletedOnboarding: Bool
}

struct AuthSession: Codable, Equatable {
    let accessToken: String
    let user: AuthUser
}

enum AuthPhase: Equatable {
    case loggedOut
    case needsEmailVerification
    case needsOnboarding
    case ready
}

// MARK: - Token storage

protocol TokenStore {
    func readToken() -> String?
    func saveToken(_ token: String)
    func deleteToken()
}

/// Keeps the access token in the keychain, never in user defaults.
struct KeychainTokenStore: TokenStore {
    private let key = "auth.token"

    private var query: [String: Any] {
        [kSecClass as String: kSecClassGenericPassword, kSecAttrAccount as String: key]
    }

    func readToken() -> String? {
        var search = query
        search[kSecReturnData as String] = true
        search[kSecMatchLimit as String] = kSecMatchLimitOne
        var item: CFTypeRef?
        guard SecItemCopyMatching(search as CFDictionary, &item) == errSecSuccess,
              let data = item as? Data else { return nil }
        return String(data: data, encoding: .utf8)
    }

    func saveToken(_ token: String) {
        deleteToken()
        var item = query
        item[kSecValueData as String] = Data(token.utf8)
        item[kSecAttrAccessible as String] = kSecAttrAccessibleAfterFirstUnlock
        SecItemAdd(item as CFDictionary, nil)
    }

    func deleteToken() {
        SecItemDelete(query as CFDictionary)
    }
}

// MARK: - API

enum AuthAPI {
    static let baseURL = URL(string: "https://api.example.com")!

    static let demoUser = AuthUser(
        id: "demo-user",
        email: "demo@example.com",
        name: "Demo User",
        isEmailVerified: true,
        hasCompletedOnboarding: false
    )

    static func me(token: String) -> Resource<AuthUser> {
        var request = URLRequest(url: baseURL.appendingPathComponent("me"))
        request.httpMethod = "GET"
        request.setValue("Bearer \(token)", forHTTPHeaderField: "Authorization")
        return Resource(request: request, parse: { try decodeJSON(AuthUser.self, from: $0) }, mockResult: demoUser)
    }

    static func login(email: String, password: String) -> Resource<AuthSession> {
        var request = URLRequest(url: baseURL.appendingPathComponent("login"))
        request.httpMethod = "POST"
        request.setValue("application/json", forHTTPHeaderField: "Content-Type")
        request.httpBody = try? JSONEncoder().encode(["email": email, "password": password])
        let mock = AuthSession(accessToken: "mock-token-{{uuid}}", user: demoUser)
        return Resource(request: request, parse: { try decodeJSON(AuthSession.self, from: $0) }, mockResult: mock)
    }
}

// MARK: - Repositories

protocol AuthRepository {
    func login(email: String, password: String) async throws -> AuthSession
    func currentUser(token: String) async throws -> AuthUser
}

/// Signs anyone in who gives an e-mail address and a password; nothing is checked against a server.
struct MockAuthRepository: AuthRepository {
    func login(email: String, password: String) async throws -> AuthSession {
        let address = email.trimmingCharacters(in: .whitespacesAndNewlines)
        guard !address.isEmpty, !password.isEmpty else {
            throw APIError(message: "Enter your e-mail address and password.")
        }
        var session = try await WebService.shared.send(AuthAPI.login(email: address, password: password))
        var user = session.user
        user.email = address
        session = AuthSession(accessToken: session.accessToken, user: user)
        return session
    }

    func currentUser(token: String) async throws -> AuthUser {
        try await WebService.shared.send(AuthAPI.me(token: token))
    }
}

struct APIAuthRepository: AuthRepository {
    func login(email: String, password: String) async throws -> AuthSession {
        var resource = AuthAPI.login(email: email, password: password)
        resource.mockResult = nil
        return try await WebService.shared.send(resource)
    }

    func currentUser(token: String) async throws -> AuthUser {
        var resource = AuthAPI.me(token: token)
        resource.mockResult = nil
        return try await WebService.shared.send(resource)
    }
}

// MARK: - Store

@MainActor
final class AuthStore: ObservableObject {
    @Published var user: AuthUser? {
        didSet { updatePhase() }
    }
    @Published private(set) var accessToken: String?
    @Published private(set) var isRestored = false
    @Published private(set) var needsOnboarding = false
    @Published private(set) var phase: AuthPhase = .loggedOut
    @Published var errorMessage: String?

    private let repository: AuthRepository
    private let tokenStore: TokenStore

    init(repository: AuthRepository, tokenStore: TokenStore) {
        self.repository = repository
        self.tokenStore = tokenStore
    }

    /// Signs in again with a saved token; a token the server no longer takes is forgotten.
    func restore() async {
        defer { isRestored = true }
        guard let token = tokenStore.readToken() else { return }
        accessToken = token
        do {
            user = try await repository.currentUser(token: token)
        } catch {
            tokenStore.deleteToken()
            accessToken = nil
            user = nil
        }
    }

    func login(email: String, password: String) async {
        errorMessage = nil
        do {
            let session = try await repository.login(email: email, password: password)
            tokenStore.saveToken(session.accessToken)
            accessToken = session.accessToken
            user = session.user
        } catch {
            errorMessage = error.localizedDescription
        }
    }

    func logout() {
        tokenStore.deleteToken()
        accessToken = nil
        user = nil
    }

    func refreshUser() async {
        guard let token = accessToken else { return }
        do {
            user = try await repository.currentUser(token: token)
        } catch {
            errorMessage = error.localizedDescription
        }
    }

    func completeOnboarding() {
        user?.hasCompletedOnboarding = true
    }

    private func updatePhase() {
        guard let user else {
            needsOnboarding = false
            phase = .loggedOut
            return
        }
        needsOnboarding = !user.hasCompletedOnboarding
        if !user.isEmailVerified {
            phase = .needsEmailVerification
        } else if needsOnboarding {
            phase = .needsOnboarding
        } else {
            phase = .ready
        }
    }
}
