#!/usr/bin/perl
# A packed file without a zip of its own (FILE records only, the shape of
# a general loader) takes its program from the first argument: a script
# file, or an archive whose main.pl runs inside the runtime's import; with
# no argument it prints the usage text. How such programs end.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(scratch_dir spit);
use PackFixture qw(pack_program run_packed loader_kind write_zip);

my $dir = scratch_dir();
my $loader = pack_program("$dir", output => 'loader');
mkdir "$dir/sub" or die;
my $shows = q{print join('|', $0, __FILE__, $ENV{TUK_PROGNAME}, @ARGV), "\n";} . "\n";
spit("$dir/hello.pl", $shows);
spit("$dir/sub/hello.pl", $shows);
write_zip("$dir/app.tuk", 'script/main.pl' => q{print join('|', 'main.pl', sort(keys %TUK::LibCache), @ARGV), "\n";});

sub run_loader { return run_packed($loader, tmpdir => "$dir", cwd => "$dir", as => './loader', args => [@_]) }

subtest 'a script given as the first argument runs with the arguments after it' => sub {
    my @rows = (
        [['hello.pl', 'a b', '-x'], "hello.pl|./hello.pl|hello.pl|a b|-x\n"],
        [['sub/hello.pl', 'c'], "sub/hello.pl|./sub/hello.pl|sub/hello.pl|c\n"],
        [["$dir/hello.pl"], "$dir/hello.pl|$dir/hello.pl|$dir/hello.pl\n"],
    );
    for my $row (@rows) {
        my ($args, $out) = @$row;
        my $r = run_loader(@$args);
        is $r->{out}, $out, "@$args: \$0, its file, TUK_PROGNAME, the arguments";
        is $r->{status}, 0, "@$args: status 0" or diag $r->{err};
    }
};

subtest 'an archive given as the first argument runs its main.pl' => sub {
    my $r = run_loader('app.tuk', 'x', 'y');
    is $r->{out}, "main.pl|app.tuk|x|y\n", 'with the remaining arguments, the archive in LibCache';
    is $r->{status}, 0, 'status 0' or diag $r->{err};
};

subtest 'no argument: the usage text with the program name in both lines' => sub {
    my $r = run_loader();
    # The launcher finds its own absolute path; perl keeps the name it got.
    my $name = loader_kind() eq 'launcher' ? "$dir/loader" : './loader';
    is $r->{err}, "Usage: $name [ -Alib.tuk ] [ -Idir ] [ -Mmodule ] [ src.tuk ] [ program.pl ]\n"
                . "$name [ -B|-b ] [-Ooutfile] src.tuk\n", 'usage text';
    isnt $r->{status}, 0, 'failure status';
};

subtest 'a program that does not exist' => sub {
    my $r = run_loader('missing.pl', 'x');
    is $r->{err}, qq{tuk.pl: Can't open perl script "missing.pl": No such file or directory\n}, 'message';
    isnt $r->{status}, 0, 'failure status';
};

SKIP: {
    skip 'root can read any file', 1 if $> == 0;
    subtest 'a program that cannot be read' => sub {
        my $locked = spit("$dir/locked.pl", "print 1;\n");
        chmod 0, $locked;
        my $r = run_loader('locked.pl');
        like $r->{err}, qr/\Atuk\.pl: Can't open perl script "locked\.pl": Permission denied\n\z/, 'message';
        isnt $r->{status}, 0, 'failure status';
    };
}

subtest 'how a script ends' => sub {
    # [script text, status, standard error]
    my @rows = (
        [qq{die "_TK_EXIT_(3)";},        3,   ''],
        [qq{die "_TK_EXIT_(0) ok\\n";},  0,   ''],
        [qq{die "_TK_EXIT_(x)\\n";},     255, "_TK_EXIT_(x)\n"],
        [qq{die "boom\\n";},             255, "boom\n"],
        [qq{die "boom";},                255, "boom at ./ends.pl line 1.\n"],
        [qq{exit 4;},                    4,   ''],
        [qq{1;},                         0,   ''],
    );
    for my $row (@rows) {
        my ($text, $status, $err) = @$row;
        spit("$dir/ends.pl", "$text\n");
        my $r = run_loader('ends.pl');
        ok $status == 255 ? $r->{status} != 0 : $r->{status} == $status, "$text: status $status"
            or diag "status $r->{status}: $r->{err}";
        is $r->{err}, $err, "$text: message";
    }
};

done_testing;
