/*
 * Checks that a function handed over with a stack size runs on another thread, that the caller
 * waits for it, and that the result tells a normal end from an escaped exception and from a thread
 * that never started.
 */
#include <telvix/plataforma/thread_pilha.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

using namespace telvix::plataforma;

TEST(ThreadPilha, RodaNoutraThreadComAPilhaPedidaEEspera) {
    std::size_t pilha = 0;
    std::thread::id id;
    // The lambda fills locals by reference, so they may be read below only because this call
    // returns after the body has finished.
    auto fim = executar_em_thread_e_esperar("contexto", 8u << 20, [&] {
        id = std::this_thread::get_id();
        pthread_attr_t a;
        pthread_getattr_np(pthread_self(), &a);
        pthread_attr_getstacksize(&a, &pilha);
        pthread_attr_destroy(&a);
    });
    EXPECT_EQ(fim, FimThread::Concluida);
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_GE(pilha, 8u << 20);
}

TEST(ThreadPilha, ExcecaoQueEscapaEPanico) {
    auto fim = executar_em_thread_e_esperar("contexto", 8u << 20,
                                            [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(fim, FimThread::Panico);
}

TEST(ThreadPilha, PilhaImpossivelNaoCriaAThread) {
    bool rodou = false;
    // One byte is below the smallest stack pthreads accepts, so the body must never run.
    auto fim = executar_em_thread_e_esperar("contexto", 1, [&] { rodou = true; });
    EXPECT_EQ(fim, FimThread::NaoCriada);
    EXPECT_FALSE(rodou);
}
