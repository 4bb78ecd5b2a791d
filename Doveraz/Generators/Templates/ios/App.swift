import SwiftUI

@main
struct {{typeName}}App: App {
    @StateObject private var authStore = AuthStore(
        repository: kUseMockAuth ? MockAuthRepository() : APIAuthRepository(),
        tokenStore: KeychainTokenStore()
    )

    var body: some Scene {
        WindowGroup {
            RootView()
                .environmentObject(authStore)
                .task {
                    // Brings back the last sign-in before the first screen settles.
                    await authStore.restore()
                }
        }
    }
}
